#!/usr/bin/env bash
# Runs every benchmark of the project from a build folder (make bench calls this).
set -euo pipefail
bin="${1:-build}/bin"

"$bin/quimbel_speaker_bench"
"$bin/quimbel_sound_quality"
