#!/usr/bin/env bash
# Installs what building, running and testing need: Debian packages and the page's npm packages.
# A second run only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libgtest-dev libxdamage-dev
  cpp clang libclang-rt-14-dev
  lld wasi-libc libclang-rt-14-dev-wasm32 patch dpkg-dev libjpeg-turbo-progs
  binutils-mingw-w64-x86-64
  webkit2gtk-driver xvfb openbox xdotool xclip x11-utils xauth
  dbus dbus-x11 at-spi2-core python3-pyatspi python3-pytest python3-pil python3-gi gir1.2-gtk-3.0
  imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.ostrel-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
