#!/usr/bin/env bash
# Opens the program on the user's desktop; says plainly when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Ostrel needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Start it from a desktop session, or under a virtual display: xvfb-run build/ostrel" >&2
  exit 1
fi
exec build/ostrel
