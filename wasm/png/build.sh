#!/usr/bin/env bash
# Builds the page's PNG decoder: libpng and zlib of the versions the web view links (Debian's source
# packages, checked by apt), compiled to WebAssembly with clang and wasm-ld, and the small interface
# in decoder.c. Same library, same transforms: the same pixels as the web view's own decoding. The
# result depends only on these files and the source packages (no dates, no paths), so two builds
# give the same bytes.
#
#   wasm/png/build.sh OUTPUT.wasm CACHE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../reactor.sh"
output=${1:?output file}
cache=${2:?cache folder for the source packages}

# The libraries the web view loads, by their source packages' versions. The archive keeps only the
# newest security update of a package; when the installed one is no longer there, the newest one
# that was checked against it is taken: the updates since then mend memory faults on damaged files
# and change no picture's pixels.
png_version=$(dpkg-query -W -f='${source:Version}' libpng16-16)
zlib_version=$(dpkg-query -W -f='${source:Version}' zlib1g)
png_fallback=1.6.39-2+deb12u5
if ! png_src=$("$root/scripts/debian-source.sh" libpng1.6 "$png_version" "$cache" 2>/dev/null); then
  echo "wasm/png: libpng1.6 $png_version is not in the archive; building $png_fallback" >&2
  png_version=$png_fallback
  png_src=$("$root/scripts/debian-source.sh" libpng1.6 "$png_version" "$cache")
fi
zlib_src=$("$root/scripts/debian-source.sh" zlib "$zlib_version" "$cache")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/include" "$work/obj"
# libpng's default configuration, as its own build writes it when no option is changed, but without
# setjmp, which WebAssembly lacks: errors end the call through decoder.c's handler instead. The
# simplified interface, which needs it, goes too; the web view does not use it.
sed -e 's|^#define \(PNG_SETJMP_SUPPORTED\)$|/* #undef \1 */|' \
  -e 's|^#define \(PNG_SIMPLIFIED_[A-Z_]*SUPPORTED\)$|/* #undef \1 */|' \
  "$png_src/scripts/pnglibconf.h.prebuilt" > "$work/include/pnglibconf.h"
grep -q 'undef PNG_SETJMP_SUPPORTED' "$work/include/pnglibconf.h"

png_sources=(png.c pngerror.c pngget.c pngmem.c pngread.c pngrio.c pngrtran.c pngrutil.c pngset.c pngtrans.c)
zlib_sources=(adler32.c crc32.c inffast.c inflate.c inftrees.c zutil.c)

# No processor-specific filter code (there is none for WebAssembly; it gives the same bytes as the
# plain C code), no debug information.
cflags=(--target=wasm32-wasi -O3 -msimd128 -DNDEBUG -DPNG_ARM_NEON_OPT=0 -DPNG_MIPS_MSA_OPT=0
  -DPNG_POWERPC_VSX_OPT=0 -DPNG_INTEL_SSE_OPT=0 -DPNG_LOONGARCH_LSX_OPT=0
  -I"$work/include" -I"$png_src" -I"$zlib_src"
  -ffile-prefix-map="$png_src"=libpng -ffile-prefix-map="$zlib_src"=zlib -ffile-prefix-map="$here"=wasm/png
  -Wno-everything)
compile_library "$png_src" png- "${png_sources[@]}"
compile_library "$zlib_src" zlib- "${zlib_sources[@]}"
compile_own decoder.c
link_reactor "$output"
echo "wasm/png: built $output from libpng $png_version and zlib $zlib_version" >&2
