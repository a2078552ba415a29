#!/usr/bin/env bash
# Fetches one Debian source package and unpacks it, for the parts of the page that are C libraries
# compiled to WebAssembly. apt checks the archive's signature and every file's hash, so nothing
# unchecked is built. The system's apt setup is left alone: a private source list and a private
# package-list folder live under the cache folder.
#
#   scripts/debian-source.sh SOURCE_PACKAGE VERSION CACHE_DIR
#
# VERSION is the exact Debian version wanted ("" takes the one the archive offers). Prints the path
# of the unpacked source tree on standard output; a second call with the same arguments only prints.
set -euo pipefail

name=${1:?source package name}
version=${2-}
cache=${3:?cache folder}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# One fetch at a time per cache folder: parallel builds share it.
exec 9>"$cache/.lock"
flock 9

tree_marker="$cache/$name${version:+_$version}.tree"
if [ -f "$tree_marker" ] && [ -d "$(cat "$tree_marker")" ]; then
  cat "$tree_marker"
  exit 0
fi

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial"
list="$apt_dir/sources.list"
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ]; then
  sed 's/^Types:.*/Types: deb-src/' "$sources" > "$apt_dir/debian-src.sources"
  list_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts")
  mkdir -p "$apt_dir/parts"
  cp "$apt_dir/debian-src.sources" "$apt_dir/parts/debian-src.sources"
else
  grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | sed 's/^deb /deb-src /' > "$list"
  list_opts=(-o "Dir::Etc::SourceList=$list" -o "Dir::Etc::SourceParts=/dev/null")
fi
apt_opts=("${list_opts[@]}" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
mkdir -p "$apt_dir/cache/archives/partial"

if ! ls "$apt_dir/lists/"*Sources* >/dev/null 2>&1; then
  apt-get "${apt_opts[@]}" -qq update >&2
fi

work="$cache/$name${version:+_$version}"
rm -rf "$work"
mkdir -p "$work"
wanted=$name${version:+=$version}
if ! (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$wanted" >&2); then
  # The lists may be older than the archive (a security update since): read them again once.
  apt-get "${apt_opts[@]}" -qq update >&2
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$wanted" >&2)
fi
dsc=$(ls "$work"/*.dsc | head -n1)
(cd "$work" && dpkg-source -x "$(basename "$dsc")" src >&2)
echo "$work/src" > "$tree_marker"
echo "$work/src"
