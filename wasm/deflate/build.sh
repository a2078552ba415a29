#!/usr/bin/env bash
# Builds the page's PNG band encoder, deflate.wasm: libdeflate from Debian's source package (fetched
# and checked by apt through scripts/debian-source.sh), with one small change that lets a call end
# its output on a byte boundary without a final block, and the band glue in band.c. Clang and
# wasm-ld from Debian, WebAssembly SIMD, fixed flags and no debug information or paths in the
# output: the same sources give the same bytes.
#
#   wasm/deflate/build.sh OUTPUT_WASM CACHE_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
output=${1:?output .wasm path}
cache=${2:?cache folder for the source package}

# The version is pinned: another one needs the change below looked at again.
version=1.14-1
source_tree=$("$root/scripts/debian-source.sh" libdeflate "$version" "$cache")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
cp -r "$source_tree/lib" "$source_tree/common_defs.h" "$source_tree/libdeflate.h" "$work/src/"
patch --quiet --directory="$work/src" --strip=1 --input="$here/sync-flush-end.patch"

sysroot=/usr
flags=(
  --target=wasm32-wasi --sysroot="$sysroot" -isystem "$sysroot/include/wasm32-wasi"
  -O2 -msimd128 -DNDEBUG -std=c11 -Wall -Werror -Wno-unused-function
  -ffile-prefix-map="$work"=. -I "$work/src"
)
objects=()
for file in deflate_compress.c adler32.c crc32.c utils.c; do
  clang "${flags[@]}" -c "$work/src/lib/$file" -o "$work/${file%.c}.o"
  objects+=("$work/${file%.c}.o")
done
clang "${flags[@]}" -c "$here/band.c" -o "$work/band.o"
objects+=("$work/band.o")

mkdir -p "$(dirname "$output")"
# A reactor module: no start function; the exports named in band.c (and the memory) are its face.
clang "${flags[@]}" -mexec-model=reactor -L "$sysroot/lib/wasm32-wasi" \
  -Wl,--strip-all -Wl,--gc-sections -Wl,--max-memory=1073741824 \
  "${objects[@]}" -o "$work/deflate.wasm"
mv "$work/deflate.wasm" "$output"
