#!/usr/bin/env bash
# Builds the browser page: make-page.sh SOURCE_DIR WEB_TREE PAGE_DIR [DATA_DIR]
# WEB_TREE is the emscripten CMake tree, PAGE_DIR receives index.html, the .js and .wasm,
# fflate.js, and the data files found in DATA_DIR (the default content) under data/.
set -euo pipefail
src=$1 tree=$2 page=$3 data=${4:-}

# Debian's emscripten runs its JavaScript optimiser with node; it finds acorn only here.
export NODE_PATH=/usr/share/nodejs
log="$tree/make-page.log"
mkdir -p "$tree" "$page"
if ! { emcmake cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DQUIMBEL_WEB_OUT="$(realpath "$page")" ${QUIMBEL_WEB_CMAKE_ARGS:-} &&
       cmake --build "$tree" -j "$(nproc)"; } >"$log" 2>&1; then
  grep -E 'error|Error' "$log" | head -20 >&2 || tail -20 "$log" >&2
  echo "make-page: the browser build failed; the whole log is in $log" >&2
  exit 1
fi

# The page unpacks a zip archive of data files with fflate (npm, installed with the browser
# build's packages into WEB_TREE/node): its browser build, and its licence beside it.
fflate="$tree/node/node_modules/fflate"
if [ ! -f "$fflate/umd/index.js" ]; then
  echo "make-page: no fflate in $tree/node (scripts/install-web-deps.sh installs it)" >&2
  exit 1
fi
cp "$fflate/umd/index.js" "$page/fflate.js"
cp "$fflate/LICENSE" "$page/fflate-LICENSE.txt"

mkdir -p "$page/data"
found=0
if [ -n "$data" ] && [ -d "$data" ]; then
  # The names as demo/data_files.h defines them, written out by the browser build.
  mapfile -t names <"$tree/data-files.txt"
  for f in "${names[@]}"; do
    if [ -f "$data/$f" ]; then cp "$data/$f" "$page/data/$f"; found=$((found + 1)); fi
  done
fi
wanted=$(wc -l <"$tree/data-files.txt")
[ "$found" -eq "$wanted" ] ||
  echo "make-page: $found of the $wanted default data files found in ${data:-(none given)}" >&2
echo "make-page: $page ready"
