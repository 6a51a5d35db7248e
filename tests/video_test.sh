#!/usr/bin/env bash
# --video: the film has every frame at 70.086 Hz with 4:3 pixels and the sound beside it;
# without ffmpeg, or with another extension, a clear error. (77: skipped, no ffmpeg.)
set -euo pipefail
quimbel=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

# No ffmpeg on the PATH: one line naming the file and what to install, status 4.
mkdir bin
ln -s "$(command -v env)" bin/env
status=0
PATH="$work/bin" "$quimbel" --dir "$data" --headless --frames 5 --video film.mkv 2>err || status=$?
[ "$status" = 4 ] || fail "without ffmpeg: status $status"
grep -q "cannot write film.mkv: --video needs the ffmpeg program" err || fail "message: $(cat err)"
[ ! -e film.mkv ] && [ ! -e film.mkv.tmp ] || fail "a file was left behind without ffmpeg"
status=0
"$quimbel" --headless --frames 5 --video film.avi 2>err || status=$?
[ "$status" = 2 ] || fail "a .avi name: status $status"

command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }
probe() {
  ffprobe -v error -count_frames -select_streams "$2" \
    -show_entries stream="$3" -of default=noprint_wrappers=1:nokey=1 "$1" | paste -sd ' '
}
"$quimbel" --dir "$data" --headless --frames 140 --video film.mkv
[ "$(probe film.mkv v codec_name,width,height,sample_aspect_ratio,nb_read_frames)" = \
  "ffv1 320 200 5:6 140" ] || fail "mkv picture: $(probe film.mkv v codec_name,width,height,sample_aspect_ratio,nb_read_frames)"
[ "$(probe film.mkv a codec_name,sample_rate,channels)" = "flac 48000 1" ] || fail "mkv sound"
# FFV1 is lossless: the film's frame 70 is that frame as a shot shows it, pixel for pixel.
"$quimbel" --dir "$data" --headless --frames 70 --shot 70:shot.png
ffmpeg -v error -i film.mkv -vf 'select=eq(n\,69)' -frames:v 1 -f rawvideo -pix_fmt rgb24 film70.rgb
ffmpeg -v error -i shot.png -f rawvideo -pix_fmt rgb24 shot70.rgb
cmp -s film70.rgb shot70.rgb || fail "the film's frame 70 is not the frame shown"
"$quimbel" --dir "$data" --headless --frames 35 --video film.mp4
[ "$(probe film.mp4 v codec_name,r_frame_rate,display_aspect_ratio,nb_read_frames)" = \
  "h264 4:3 125875/1796 35" ] || fail "mp4 picture: $(probe film.mp4 v codec_name,r_frame_rate,display_aspect_ratio,nb_read_frames)"
[ "$(probe film.mp4 a codec_name)" = "aac" ] || fail "mp4 sound"
ls ./*.tmp 2>/dev/null && fail "temporary files were left behind"
exit 0
