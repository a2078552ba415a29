# make run  — installs what is missing, builds, and opens Ostrel.
# make test — installs what is missing, builds, and runs every test (native, page, end to end).
BUILD := build
JOBS  := $(shell nproc)
PAGE_SOURCES := $(shell find src platform/api tools/page -type f 2>/dev/null) index.html package.json package-lock.json vite.config.ts tsconfig.json
# C libraries the page runs as WebAssembly, built from Debian's source packages.
WASM := $(BUILD)/wasm/deflate.wasm $(BUILD)/wasm/jpeg.wasm $(BUILD)/wasm/png.wasm

.PHONY: all setup page wasm build run test test-native test-page test-e2e bench clean

all: build

setup:
	@scripts/setup.sh

$(BUILD)/wasm/deflate.wasm: $(wildcard wasm/deflate/*) scripts/debian-source.sh | setup
	wasm/deflate/build.sh $@ $(BUILD)/debian-src

$(BUILD)/wasm/jpeg.wasm: $(wildcard wasm/jpeg/*) wasm/reactor.sh scripts/debian-source.sh | setup
	wasm/jpeg/build.sh $@ $(BUILD)/debian-src

$(BUILD)/wasm/png.wasm: $(wildcard wasm/png/*) wasm/reactor.sh scripts/debian-source.sh | setup
	wasm/png/build.sh $@ $(BUILD)/debian-src

wasm: $(WASM)

dist/index.html: $(PAGE_SOURCES) $(WASM) | setup
	npm run build --silent

page: setup dist/index.html

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) -G Ninja

build: page $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh

test: build
	$(MAKE) --no-print-directory test-native test-page test-e2e

test-native:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-page: $(WASM)
	npm test --silent

test-e2e:
	/usr/bin/python3 -m pytest -q tests/e2e

bench: build
	@scripts/bench.sh

clean:
	rm -rf $(BUILD) dist
