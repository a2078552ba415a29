#!/usr/bin/env bash
# Builds the page's JPEG decoder and encoder: libjpeg-turbo of exactly the version the web view links
# (Debian's source package, checked by apt), compiled to WebAssembly with clang and wasm-ld, and the
# small interfaces in decoder.c and encoder.c. Same source, same options, same library version: the
# same pixels as the web view's own decoding. The result depends only on these files and the source package (no
# dates, no paths), so two builds give the same bytes.
#
#   wasm/jpeg/build.sh OUTPUT.wasm CACHE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../reactor.sh"
output=${1:?output file}
cache=${2:?cache folder for the source package}

# The web view's library: the libjpeg62-turbo it loads, by its source package's version.
version=$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo)
src=$("$root/scripts/debian-source.sh" libjpeg-turbo "$version" "$cache")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/include" "$work/obj"

# Configuration headers, as the library's own CMake writes them for an 8-bit build without SIMD
# (libjpeg-turbo 2.1 has no WebAssembly SIMD code; its C paths are the ones whose results the SIMD
# paths of the native build match), with arithmetic decoding and the in-memory source.
lib_version=$(sed -n 's/^set(VERSION \([0-9.]*\)).*/\1/p' "$src/CMakeLists.txt")
copyright_year=$(sed -n 's/^set(COPYRIGHT_YEAR "\(.*\)").*/\1/p' "$src/CMakeLists.txt")
IFS=. read -r major minor revision <<<"$lib_version"
version_number=$(printf '%d%03d%03d' "$major" "$minor" "$revision")
sed -e "s/@JPEG_LIB_VERSION@/62/" -e "s/@VERSION@/$lib_version/" \
    -e "s/@LIBJPEG_TURBO_VERSION_NUMBER@/$version_number/" -e "s/@BITS_IN_JSAMPLE@/8/" \
    -e "s|#cmakedefine C_ARITH_CODING_SUPPORTED 1|#define C_ARITH_CODING_SUPPORTED 1|" \
    -e "s|#cmakedefine D_ARITH_CODING_SUPPORTED 1|#define D_ARITH_CODING_SUPPORTED 1|" \
    -e "s|#cmakedefine MEM_SRCDST_SUPPORTED 1|#define MEM_SRCDST_SUPPORTED 1|" \
    -e "s|#cmakedefine \(.*\)|/* #undef \1 */|" \
    "$src/jconfig.h.in" > "$work/include/jconfig.h"
sed -e 's/@BUILD@/wasm/' -e 's/@INLINE@/__inline__ __attribute__((always_inline))/' \
    -e 's/@THREAD_LOCAL@//' -e 's/@CMAKE_PROJECT_NAME@/libjpeg-turbo/' -e "s/@VERSION@/$lib_version/" \
    -e 's/@SIZE_T@/4/' -e 's|#cmakedefine HAVE_BUILTIN_CTZL|#define HAVE_BUILTIN_CTZL|' \
    -e "s|#cmakedefine \(.*\)|/* #undef \1 */|" \
    "$src/jconfigint.h.in" > "$work/include/jconfigint.h"
sed -e "s/@COPYRIGHT_YEAR@/$copyright_year/" "$src/jversion.h.in" > "$work/include/jversion.h"
if grep -q '@[A-Z_]*@\|#cmakedefine' "$work"/include/*.h; then
  echo "wasm/jpeg: a configuration value was left unset:" >&2
  grep -n '@[A-Z_]*@\|#cmakedefine' "$work"/include/*.h >&2
  exit 1
fi

# The decompressing and compressing parts of the library (no file input or output, no transcoding).
sources=(jaricom.c jcomapi.c jdapimin.c jdapistd.c jdarith.c jdatasrc.c jdcoefct.c jdcolor.c
  jddctmgr.c jdhuff.c jdicc.c jdinput.c jdmainct.c jdmarker.c jdmaster.c jdmerge.c jdphuff.c
  jdpostct.c jdsample.c jerror.c jidctflt.c jidctfst.c jidctint.c jidctred.c jmemmgr.c jmemnobs.c
  jquant1.c jquant2.c jutils.c jsimd_none.c
  jcapimin.c jcapistd.c jcarith.c jccoefct.c jccolor.c jcdctmgr.c jchuff.c jcinit.c jcmainct.c
  jcmarker.c jcmaster.c jcparam.c jcphuff.c jcprepct.c jcsample.c jdatadst.c jfdctflt.c jfdctfst.c
  jfdctint.c)

cflags=(--target=wasm32-wasi -O3 -msimd128 -DNO_GETENV -include errno.h -I"$work/include" -I"$src"
  -ffile-prefix-map="$src"=libjpeg-turbo -ffile-prefix-map="$here"=wasm/jpeg -Wno-everything)
compile_library "$src" "" "${sources[@]}"
compile_own decoder.c encoder.c
link_reactor "$output"
echo "wasm/jpeg: built $output from libjpeg-turbo $version" >&2
