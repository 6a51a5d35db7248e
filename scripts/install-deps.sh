#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing; with
# arguments, those packages instead (the browser build names its own).
# Safe to run again and again: with everything present it does nothing and says nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libpng-dev libwebp-dev libgif-dev libfreetype-dev libfontconfig-dev
  fontconfig fonts-dejavu-core
  libsamplerate0-dev libsndfile1-dev libfftw3-dev libicu-dev libzip-dev zlib1g-dev libinih-dev libvips-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libx11-dev libxext-dev libxrender-dev
  xvfb xdotool python3-xlib ffmpeg sox valgrind
  xfonts-base
  appstream desktop-file-utils man-db groff-base xdg-user-dirs
)
[ $# -gt 0 ] && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  echo "install-deps: installing with sudo: ${missing[*]}" >&2
  sudo=(sudo)
else
  echo "install-deps: missing packages and no sudo to install them: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
