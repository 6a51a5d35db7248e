#!/usr/bin/env bash
# Installs what the browser build and its checks need, only when missing: Debian's emscripten,
# chromium and firefox-esr, and npm's playwright-core, puppeteer-core (Firefox, over WebDriver
# BiDi) and pngjs (the checks) and fflate (the page's unzip) into NODE_DIR (default
# build-web/node). The desktop build does not need any of it.
set -euo pipefail

node_dir=${1:-build-web/node}
packages=(emscripten chromium firefox-esr)
npm_packages=(playwright-core@1.66.1 puppeteer-core@24.43.1 pngjs@7.0.0 fflate@0.8.2)

bash "$(dirname "$0")/install-deps.sh" "${packages[@]}"

if [ ! -d "$node_dir/node_modules/playwright-core" ] || [ ! -d "$node_dir/node_modules/puppeteer-core" ] ||
   [ ! -d "$node_dir/node_modules/pngjs" ] || [ ! -d "$node_dir/node_modules/fflate" ]; then
  echo "install-web-deps: installing ${npm_packages[*]} into $node_dir" >&2
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --no-save --silent "${npm_packages[@]}" >&2
fi
