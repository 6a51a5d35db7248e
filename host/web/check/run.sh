#!/usr/bin/env bash
# The browser checks: run.sh SOURCE_DIR DESKTOP_BUILD_DIR [WEB_TREE]
# Builds the page, serves it on 127.0.0.1 (with the isolation headers, and from a second port
# without them, as a static host would), and runs page_check.mjs in headless Chromium; then
# firefox_check.mjs opens the page as one file in headless Firefox.
# Exits 77 (skipped) when emscripten, chromium or the npm packages are not installed; without
# firefox-esr or puppeteer-core the Firefox check alone says it is skipped.
set -euo pipefail
src=$(realpath "$1")
desktop=$(realpath "$2")
tree=$(realpath -m "${3:-$src/build-web}")
page="$desktop/web"
node_dir="$tree/node"

for tool in em++ emcmake chromium node python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "web checks skipped: $tool is not installed (scripts/install-web-deps.sh --checks installs it)"
    exit 77
  fi
done
if [ ! -d "$node_dir/node_modules/playwright-core" ] || [ ! -d "$node_dir/node_modules/pngjs" ] ||
   [ ! -d "$node_dir/node_modules/fflate" ]; then
  echo "web checks skipped: no playwright-core, pngjs and fflate in $node_dir (scripts/install-web-deps.sh --checks)"
  exit 77
fi

bash "$src/host/web/make-page.sh" "$src" "$tree" "$page" "$desktop/data"

# What a visitor downloads before the first frame, the data files aside.
sizes=""
total=0
for f in quimbel.js quimbel.wasm quimbel.worker.js page.js page-facts.js fflate.js sound-worklet.js \
         index.html; do
  n=$(gzip -9c "$page/$f" | wc -c)
  total=$((total + n))
  sizes="$sizes $f $((n / 1024)) KiB,"
done
echo "gzipped:${sizes%,}; together $((total / 1024)) KiB"
echo "gzipped, the module without threads (the page as one file): quimbel.wasm $(( $(gzip -9c "$tree/file/page/quimbel.wasm" | wc -c) / 1024 )) KiB"

work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# serve NAME [serve.py options]: starts a server on a port the system picks (port 0) and sets
# url to the address it prints.
serve() {
  local log="$work/serve-$1.log"
  shift
  python3 -u "$src/host/web/serve.py" "$page" 0 --quiet "$@" >"$log" 2>&1 &
  servers+=($!)
  url=""
  for _ in $(seq 50); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$log" || true)
    [ -n "$url" ] && return 0
    sleep 0.1
  done
  cat "$log"
  echo "web checks: the server did not start"
  exit 1
}
# The same page from a second origin without the isolation headers, as a static host serves it.
serve plain --no-isolation
plain_url=$url
serve isolated

frame=1421
shot_args=(--data "$desktop/data" --plain "$plain_url")
# The default data packed as a user shares a demo.
if "$desktop/bin/quimbel-assets" pack "$desktop/data" "$work/quimbel-data.zip" 2>/dev/null; then
  shot_args+=(--zip "$work/quimbel-data.zip")
fi
if "$desktop/bin/quimbel" --dir "$desktop/data" --headless --frames "$frame" \
     --shot "$frame:$work/desktop.png" --inspect-shot "$frame:$work/inspected.png" >/dev/null 2>&1 &&
   [ -f "$work/desktop.png" ] &&
   "$desktop/bin/quimbel" --dir "$desktop/data" --headless --frames "$frame" \
     --explain "$frame:100,40" --explain "$frame:60,170" >"$work/explain.jsonl" 2>/dev/null; then
  shot_args+=(--shot "$work/desktop.png" --frame "$frame" --inspect-shot "$work/inspected.png"
              --explain "$work/explain.jsonl")
else
  echo "note: the desktop program wrote no shot of frame $frame; the fixed-frame comparison is left out"
fi

# Frames to open at and go back to: frames 1, start - 1 and start, and the frame of --frames
# in a run begun at start.
start=1400
mkdir -p "$work/seek"
if "$desktop/bin/quimbel" --dir "$desktop/data" --headless --frames "$start" --shot "1:$work/seek/f1.png" \
     --shot "$((start - 1)):$work/seek/f$((start - 1)).png" --shot "$start:$work/seek/f$start.png" >/dev/null 2>&1 &&
   "$desktop/bin/quimbel" --dir "$desktop/data" --headless --start-frame "$start" --frames "$frame" \
     --shot "$frame:$work/seek/start.png" >/dev/null 2>&1; then
  shot_args+=(--seek-shots "$work/seek" --start "$start")
else
  echo "note: the desktop program wrote no shots to seek to; ?start= is not checked"
fi

# The page as one file, with the default data in it.
if "$desktop/bin/quimbel-assets" export "$desktop/data" "$work/quimbel.html" 2>/dev/null; then
  shot_args+=(--file "$work/quimbel.html")
fi

# A folder of one's own (its own text and a made curve), its link and its frame; and the
# defaults with its text alone, which damaged links of that text with other parts play.
assets="$desktop/bin/quimbel-assets"
own="$work/own"
mixed="$work/mixed"
printf 'SHARED BY A LINK. %.0s' $(seq 60) >"$work/own.txt"
if "$assets" defaults "$own" 2>/dev/null && "$assets" defaults "$mixed" 2>/dev/null &&
   "$assets" text encode "$work/own.txt" "$own/QUIMBEL.COD" 2>/dev/null &&
   "$assets" curve make --shape figure8 "$own/QUIMBEL.CRV" 2>/dev/null && cp "$own/QUIMBEL.COD" "$mixed/" &&
   "$desktop/bin/quimbel" --dir "$own" --headless --frames "$frame" --shot "$frame:$work/own.png" >/dev/null 2>&1 &&
   "$desktop/bin/quimbel" --dir "$mixed" --headless --frames "$frame" --shot "$frame:$work/mixed.png" >/dev/null 2>&1 &&
   link=$("$assets" link "$own" --base "${url}?frames=$frame" 2>"$work/link.log"); then
  cat "$work/link.log"
  shot_args+=(--link "$link" --link-shot "$work/own.png" --own-dir "$own" --mixed-shot "$work/mixed.png")
else
  echo "note: no folder of one's own was made; the link checks are left out"
fi
# A build of one's own sources straight to one file (build --html), and that build's frame.
mkdir -p "$work/src"
printf 'ONE FILE OF ONE%sS OWN. %.0s' "'" $(seq 50) >"$work/src/text.txt"
"$assets" build "$work/src" "$work/built" --html "$work/built.html" 2>/dev/null || true
if "$desktop/bin/quimbel" --dir "$work/built" --headless --frames "$frame" --shot "$frame:$work/built.png" >/dev/null 2>&1; then
  shot_args+=(--built-file "$work/built.html" --built-shot "$work/built.png")
else
  echo "note: the build of one's own sources made no data files; build --html is not checked"
fi
shot_args+=(--page-dir "$page")

# The sound of the first seconds, to compare with the page's stream.
if "$desktop/bin/quimbel" --dir "$desktop/data" --headless --frames 400 --wav "$work/desktop.wav" \
     >/dev/null 2>&1 && [ -f "$work/desktop.wav" ]; then
  shot_args+=(--wav "$work/desktop.wav")
fi
if "$desktop/bin/quimbel" --dir "$desktop/data" --headless --frames 400 --cone small \
     --wav "$work/desktop-cone.wav" >/dev/null 2>&1 && [ -f "$work/desktop-cone.wav" ]; then
  shot_args+=(--cone-wav "$work/desktop-cone.wav")
fi

cd "$work"
ln -s "$node_dir/node_modules" node_modules
cp "$src/host/web/check/page_check.mjs" "$src/host/web/check/pixels.mjs" \
   "$src/host/web/check/firefox_check.mjs" .
status=0
node page_check.mjs "$url" "${shot_args[@]}" || status=1

# The page as one file in Firefox, from the disk: one frame against the desktop shot.
if ! command -v firefox-esr >/dev/null 2>&1; then
  echo "Firefox check skipped: firefox-esr is not installed (scripts/install-web-deps.sh --checks installs it)"
elif [ ! -d "$node_dir/node_modules/puppeteer-core" ]; then
  echo "Firefox check skipped: no puppeteer-core in $node_dir (scripts/install-web-deps.sh --checks)"
elif [ ! -f "$work/quimbel.html" ] || [ ! -f "$work/desktop.png" ]; then
  echo "Firefox check skipped: no exported page or no desktop shot of frame $frame"
else
  node firefox_check.mjs "$(command -v firefox-esr)" "$work/quimbel.html" "$work/desktop.png" "$frame" ||
    status=1
fi
exit "$status"
