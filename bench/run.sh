#!/usr/bin/env bash
# Runs every benchmark of the project from a build folder (make bench calls this).
set -euo pipefail
build="${1:-build}"
bin="$build/bin"

"$bin/quimbel_hot_paths_bench"
"$bin/quimbel_whole_run" --dir "$build/data"
"$bin/quimbel_whole_run" --dir "$build/data" --silent
bash "$(dirname "$0")/instructions.sh" "$build"
"$bin/quimbel_wake_cost" --dir "$build/data"
"$bin/quimbel_speaker_bench"
"$bin/quimbel_sound_quality"
"$bin/quimbel_sound_encode_bench"
"$bin/quimbel_picture_bench" "$(dirname "$0")/photos" "$bin/quimbel-assets"
"$bin/quimbel_inspect_bench" --dir "$build/data"
"$bin/quimbel_rewind_bench" --dir "$build/data"
# Watched, as the window and the page watch a run (its frames' records taken).
"$bin/quimbel_rewind_bench" --dir "$build/data" --records yes
bash "$(dirname "$0")/sound_level.sh" "$build"
# The window's CPU use, where a virtual X display can be had (make deps installs one).
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  bash "$(dirname "$0")/window_cpu.sh" "$build" 20
  bash "$(dirname "$0")/first_frame.sh" "$build"
else
  echo "window_cpu: Xvfb or xdotool is not installed; skipped" >&2
fi
