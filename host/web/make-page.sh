#!/usr/bin/env bash
# Builds the browser page: make-page.sh SOURCE_DIR WEB_TREE PAGE_DIR [DATA_DIR]
# WEB_TREE is the emscripten CMake tree, PAGE_DIR receives index.html, the .js and .wasm,
# fflate.js, and the data files found in DATA_DIR (the default content) under data/.
# The same page built without threads (in WEB_TREE/file) becomes PAGE_DIR-file/page.html, the
# page as one file that quimbel-assets export fills with data files.
set -euo pipefail
src=$1 tree=$2 page=$3 data=${4:-}

# Debian's emscripten runs its JavaScript optimiser with node; it finds acorn only here.
export NODE_PATH=/usr/share/nodejs
log="$tree/make-page.log"
file_page="${page%/}-file"
mkdir -p "$tree" "$page" "$tree/file/page" "$file_page"
: >"$log"
# web_build TREE OUT [CMAKE ARGS]
web_build() {
  local build_tree=$1 out=$2
  shift 2
  if ! { emcmake cmake -S "$src" -B "$build_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
           -DQUIMBEL_WEB_OUT="$(realpath "$out")" "$@" ${QUIMBEL_WEB_CMAKE_ARGS:-} &&
         cmake --build "$build_tree" -j "$(nproc)"; } >>"$log" 2>&1; then
    grep -E 'error|Error' "$log" | head -20 >&2 || tail -20 "$log" >&2
    echo "make-page: the browser build failed; the whole log is in $log" >&2
    exit 1
  fi
}
web_build "$tree" "$page"
web_build "$tree/file" "$tree/file/page" -DQUIMBEL_WEB_THREADS=OFF

# The page unpacks a zip archive of data files with fflate (npm, installed with the browser
# build's packages into WEB_TREE/node): its browser build, and its licence beside it.
fflate="$tree/node/node_modules/fflate"
if [ ! -f "$fflate/umd/index.js" ]; then
  echo "make-page: no fflate in $tree/node (scripts/install-web-deps.sh installs it)" >&2
  exit 1
fi
cp "$fflate/umd/index.js" "$page/fflate.js"
cp "$fflate/LICENSE" "$page/fflate-LICENSE.txt"
cp "$fflate/umd/index.js" "$tree/file/page/fflate.js"
python3 "$src/host/web/make-file-page.py" "$tree/file/page" "$file_page/page.html"
cp "$fflate/LICENSE" "$file_page/fflate-LICENSE.txt"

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
