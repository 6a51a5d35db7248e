#!/usr/bin/env bash
# How soon the window shows its first frame, whatever the sound device does: the demo's first
# frames on a virtual X display, five starts each muted, without a sound device, with SDL's
# dummy device, and with a PulseAudio null sink (a device that starts a second late) where
# pulseaudio is installed. Printed: the median time from the window's start (after the program
# has loaded) to its first frame, and to the sound joining it.
#
# usage: bench/first_frame.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
binary="$build/bin/quimbel"
[ -x "$binary" ] || { echo "first_frame: no $binary; run make build first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "first_frame: Xvfb is not installed; skipped" >&2; exit 0; }
work=$(mktemp -d)
server=""
pulse=""
trap 'kill $server $pulse 2>/dev/null || true; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

cases=("muted|SDL_AUDIODRIVER=dummy|--mute" "no sound device|SDL_AUDIODRIVER=no-such-driver|"
       "dummy device|SDL_AUDIODRIVER=dummy|")
if command -v pulseaudio >/dev/null; then
  mkdir "$work/pulse"
  HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 -L module-null-sink \
    -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
    >/dev/null 2>&1 &
  pulse=$!
  for _ in $(seq 50); do [ -S "$work/pulse/native" ] && break; sleep 0.1; done
  cases+=("PulseAudio null sink|SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:$work/pulse/native|")
else
  echo "first_frame: pulseaudio is not installed; the null sink is not tried" >&2
fi

median() { sort -n | awk '{a[NR] = $1} END {print NR ? a[int((NR + 1) / 2)] : "-"}'; }
for entry in "${cases[@]}"; do
  IFS='|' read -r name envs args <<<"$entry"
  : >"$work/shown"
  : >"$work/joined"
  for _ in 1 2 3 4 5; do
    # shellcheck disable=SC2086
    env $envs "$binary" --dir "$build/data" --stats --frames 150 $args 2>"$work/err" >/dev/null
    line=$(grep '^quimbel: first frame shown' "$work/err" || true)
    sed -n 's/.*shown after \([0-9]*\) ms.*/\1/p' <<<"$line" >>"$work/shown"
    sed -n 's/.*on the sound clock after \([0-9]*\) ms.*/\1/p' <<<"$line" >>"$work/joined"
  done
  joined=$(median <"$work/joined")
  printf "first_frame: %-22s first frame after %s ms (goal: within 250 ms)%s\n" "$name" \
    "$(median <"$work/shown")" "$([ "$joined" = - ] || echo "; the sound joined after $joined ms")"
done
