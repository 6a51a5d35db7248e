#!/usr/bin/env bash
# Installs what the browser build and its checks need, only when missing: Debian's emscripten
# and chromium, and npm's playwright-core and pngjs into NODE_DIR (default build-web/node).
# The desktop build does not need any of it.
set -euo pipefail

node_dir=${1:-build-web/node}
packages=(emscripten chromium)
npm_packages=(playwright-core@1.66.1 pngjs@7.0.0)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "install-web-deps: missing packages and no sudo to install them: ${missing[*]}" >&2
    exit 1
  fi
  echo "install-web-deps: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
fi

if [ ! -d "$node_dir/node_modules/playwright-core" ] || [ ! -d "$node_dir/node_modules/pngjs" ]; then
  echo "install-web-deps: installing ${npm_packages[*]} into $node_dir" >&2
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --no-save --silent "${npm_packages[@]}" >&2
fi
