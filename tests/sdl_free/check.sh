#!/bin/bash
# The player's library without its window needs no display library: a program linked against
# it alone, with every library on its link line kept (--no-as-needed), names neither SDL nor
# X11 among what it needs, and still lists the window's keys in --help and runs headless.
# Usage: check.sh PROBE DATA_DIR
set -u
probe=$1
data=$2
fail() { echo "FAIL: $*"; exit 1; }

needed=$(readelf -d "$probe" | grep NEEDED) || fail "readelf found no NEEDED entries in $probe"
if grep -Ei 'libSDL|libX11|libXext|libXrender|libxcb' <<<"$needed"; then
  fail "$probe needs a display library"
fi
"$probe" --help | grep -q '^keys in the window:' || fail "--help lists no window keys"
"$probe" --help | grep -q 'pauses and goes on' || fail "--help lacks the pause key"
"$probe" --headless --frames 3 --dir "$data" || fail "a headless run of 3 frames failed"
echo "ok"
