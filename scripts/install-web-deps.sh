#!/usr/bin/env bash
# Installs what the browser build needs, only when missing: Debian's emscripten and npm's
# fflate (the page's unzip) into NODE_DIR (default build-web/node). With --checks, also what
# the page's checks need: Debian's chromium and firefox-esr, and npm's playwright-core,
# puppeteer-core (Firefox, over WebDriver BiDi) and pngjs. The desktop build needs none of it.
#
#   install-web-deps.sh [--checks] [NODE_DIR]
set -euo pipefail

checks=no
if [ "${1:-}" = --checks ]; then
  checks=yes
  shift
fi
node_dir=${1:-build-web/node}
packages=(emscripten)
npm_packages=(fflate@0.8.2)
if [ "$checks" = yes ]; then
  packages+=(chromium firefox-esr)
  npm_packages+=(playwright-core@1.66.1 puppeteer-core@24.43.1 pngjs@7.0.0)
fi

bash "$(dirname "$0")/install-deps.sh" "${packages[@]}"

missing=no
for p in "${npm_packages[@]}"; do
  [ -d "$node_dir/node_modules/${p%@*}" ] || missing=yes
done
if [ "$missing" = yes ]; then
  echo "install-web-deps: installing ${npm_packages[*]} into $node_dir" >&2
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --no-save --silent "${npm_packages[@]}" >&2
fi
