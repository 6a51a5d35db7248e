#!/usr/bin/env bash
# What the inspector costs the window: bench/window_cpu.sh without --inspect and with it, in
# turn, PAIRS times (the machine is shared, so one pair says little), then the CPU use of
# each and the difference per pair, its mean and its range, in per cent of one core.
#
# usage: bench/inspector_cpu.sh [BUILD_DIR] [SECONDS] [PAIRS] [-- quimbel options...]
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
pairs=${3:-6}
shift $(( $# < 3 ? $# : 3 )) || true
[ "${1:-}" = "--" ] && shift
here=$(dirname "$0")

share() {  # the window's CPU use, per cent of one core, from window_cpu.sh's first line
  bash "$here/window_cpu.sh" "$build" "$seconds" "" -- "$@" |
    sed -n 's/.*: \([0-9.]*\)% of one core.*/\1/p' | head -1
}

differences=()
for i in $(seq "$pairs"); do
  without=$(share "$@")
  with=$(share --inspect "$@")
  difference=$(awk -v a="$without" -v b="$with" 'BEGIN { printf "%.2f", b - a }')
  echo "inspector_cpu: pair $i: ${without}% without, ${with}% with: ${difference}"
  differences+=("$difference")
done
printf '%s\n' "${differences[@]}" | awk '
  { sum += $1; if (NR == 1 || $1 < low) low = $1; if (NR == 1 || $1 > high) high = $1 }
  END { printf "inspector_cpu: the inspector costs %.2f%% of one core on average (%.2f to %.2f) over %d pairs (goal: under 1%%)\n", sum / NR, low, high, NR }'
