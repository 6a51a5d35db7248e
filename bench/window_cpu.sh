#!/usr/bin/env bash
# CPU use of the window front end while it plays: the demo runs in a window on a virtual X
# display for SECONDS (after a two-second start), and the process's user + system time over
# that span is printed as a share of one core. The X server's own work is not counted.
#
# usage: bench/window_cpu.sh [BUILD_DIR] [SECONDS] [DATA_DIR] [-- quimbel options...]
# DATA_DIR defaults to BUILD_DIR/data, the default content.
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
data=${3:-}
shift $(( $# < 3 ? $# : 3 )) || true
[ "${1:-}" = "--" ] && shift
binary="$build/bin/quimbel"
[ -x "$binary" ] || { echo "window_cpu: no $binary; run make build first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "window_cpu: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
[ -z "$data" ] && [ -f "$build/data/QUIMBEL.CRV" ] && data="$build/data"
if [ -z "$data" ]; then
  # A curve into the picture and a picture of set bits: the upper window scrolls over it.
  data="$work/data"
  mkdir -p "$data"
  /usr/bin/python3 - "$data" <<'PY'
import struct, sys, os
d = sys.argv[1]
open(os.path.join(d, "QUIMBEL.CRV"), "wb").write(struct.pack("<HH", 0, 160) * 1423)
open(os.path.join(d, "QUIMBEL.PCM"), "wb").write(bytes([0xFF, 0xFF, 250]) * 128)
open(os.path.join(d, "QUIMBEL.FNT"), "wb").close()
open(os.path.join(d, "QUIMBEL.COD"), "wb").close()
PY
fi

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# This machine has no sound card: SDL's dummy device takes the sound at the real rate, so the
# synthesis and the sound thread are counted as they would be with one.
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$binary" --dir "$data" --stats "$@" 2>"$work/stderr" &
pid=$!
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Per thread: name, then user + system ticks.
thread_ticks() {
  for t in /proc/"$pid"/task/*; do
    echo "$(cat "$t/comm") $(sed 's/.*) //' "$t/stat" | awk '{print $12 + $13}')"
  done | sort
}
sleep 2
t0=$(ticks); s0=$(date +%s.%N); thread_ticks >"$work/threads0"
sleep "$seconds"
t1=$(ticks); s1=$(date +%s.%N); thread_ticks >"$work/threads1"
hz=$(getconf CLK_TCK)
window=$(xdotool search --name '^Quimbel$' | head -1)
xdotool windowfocus --sync "$window" key Escape
wait "$pid" || true
awk -v t0="$t0" -v t1="$t1" -v s0="$s0" -v s1="$s1" -v hz="$hz" 'BEGIN {
  cpu = (t1 - t0) / hz; wall = s1 - s0;
  printf "window_cpu: %.2f s of CPU in %.1f s of play: %.2f%% of one core (goal: under 3%%)\n",
         cpu, wall, 100 * cpu / wall }'
join -j1 <(awk '{a[$1]+=$2} END {for (k in a) print k, a[k]}' "$work/threads0" | sort) \
  <(awk '{a[$1]+=$2} END {for (k in a) print k, a[k]}' "$work/threads1" | sort) |
  awk -v hz="$(getconf CLK_TCK)" -v wall="$seconds" \
    '{printf "window_cpu:   thread %-12s %.2f%%%s\n", $1, 100 * ($3 - $2) / hz / wall,
      $1 == "machine" ? " (goal: under 1%)" : ""}'
grep -v '^$' "$work/stderr" | sed 's/^/window_cpu: /' || true
