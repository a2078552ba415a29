#!/usr/bin/env bash
# Runs every benchmark and prints what each measures: the native ones built under build/bench/
# (programs named *_bench), then the Python ones under bench/ (bench/*/bench_*.py), which drive
# the real program on a private virtual desktop. Benchmarks print numbers and assert nothing; a
# benchmark that fails is reported, the others still run, and the script then ends with status 1.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${OSTREL_BUILD:-build}

# The batch benchmark frames the same pictures with libvips for scale: install its command-line
# tools when they are missing (the benchmark's own need, so not part of the project's set-up).
if ! command -v vips >/dev/null 2>&1; then
  echo "bench: installing libvips-tools for the vips command"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  if ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends libvips-tools; then
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends libvips-tools
  fi
fi

failed=()
run() {
  local label=$1
  shift
  echo
  echo "=== $label"
  if ! "$@"; then
    failed+=("$label")
  fi
}

while IFS= read -r program; do
  run "${program#./}" "$program"
done < <(find "./$build/bench" -type f -perm -u+x -name '*_bench' 2>/dev/null | sort)

while IFS= read -r script; do
  run "${script#./}" /usr/bin/python3 "$script"
done < <(find ./bench -mindepth 2 -maxdepth 2 -type f -name 'bench_*.py' | sort)

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
echo "bench: all benchmarks ran"
