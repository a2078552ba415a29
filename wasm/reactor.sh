# Compiling C libraries and our own interface files into a WebAssembly reactor module (no start
# function, the page calls the exported functions), for the build scripts beside this file, which
# source it. The caller sets `cflags` and `work` (with an obj folder).

objects=()
jobs=()

# compile_library SOURCE_DIR PREFIX FILE...: the library's files, all at once, without warnings
# (the library's own warnings are its maintainers' business).
compile_library() {
  local dir=$1 prefix=$2 file
  shift 2
  for file in "$@"; do
    clang "${cflags[@]}" -c "$dir/$file" -o "$work/obj/$prefix${file%.c}.o" &
    jobs+=($!)
    objects+=("$work/obj/$prefix${file%.c}.o")
  done
}

# compile_own FILE...: our own files (beside the calling script), with every warning on.
compile_own() {
  local file
  for file in "$@"; do
    clang "${cflags[@]}" -Wall -Wextra -Werror -c "$here/$file" -o "$work/obj/${file%.c}.o" &
    jobs+=($!)
    objects+=("$work/obj/${file%.c}.o")
  done
}

# link_reactor OUTPUT: waits for every compilation, then links. Memory grows as pictures need it,
# up to 2 GiB.
link_reactor() {
  local output=$1 job
  for job in "${jobs[@]}"; do wait "$job"; done
  mkdir -p "$(dirname "$output")"
  clang --target=wasm32-wasi -O3 -msimd128 -mexec-model=reactor -nostartfiles \
    -Wl,--no-entry -Wl,--strip-all -Wl,--gc-sections -Wl,--max-memory=2147483648 \
    "${objects[@]}" -o "$work/module.wasm"
  mv "$work/module.wasm" "$output"
}
