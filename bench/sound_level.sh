#!/usr/bin/env bash
# The speaker's sound as a listener gets it, from WAVs of the default demo: a full run in both
# speaker models and a run ended early by Esc (at frame 300, mid-block). For each: the mean of
# every one-second window, the peak, and the band below 20 Hz in the first and last 300 ms
# against the middle (quimbel_sound_level). Exits 1 when a goal is missed.
#
# usage: bench/sound_level.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for model in clean line; do
  "$bin/quimbel" --dir "$build/data" --headless --frames 2844 --speaker "$model" \
    --wav "$work/full-$model.wav"
done
"$bin/quimbel" --dir "$build/data" --headless --frames 300 --wav "$work/esc-300.wav"
cd "$work"
"$bin/quimbel_sound_level" full-clean.wav full-line.wav esc-300.wav
