#!/usr/bin/env bash
# The host's work for one whole headless run (2,844 frames, 40.7 s emulated) counted in
# instructions, which unlike times do not depend on what else the machine is doing:
# quimbel_whole_run under valgrind's callgrind, once without the speaker's synthesis
# (--silent) and once with it. The whole process is counted, start-up included.
#
# usage: bench/instructions.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
if ! command -v valgrind >/dev/null; then
  echo "instructions: valgrind is not installed (apt-get install valgrind); skipped" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" \
    "$build/bin/quimbel_whole_run" --dir "$build/data" --runs 1 "$@" 2>&1 >/dev/null |
    sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p'
}
printf 'instructions: whole run without synthesis (--silent): %s\n' "$(count --silent)"
printf 'instructions: whole run with synthesis:              %s\n' "$(count)"
