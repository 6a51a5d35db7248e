#!/usr/bin/env bash
# --video: the film has every frame at 70.086 Hz with 4:3 pixels and the sound beside it;
# without ffmpeg, or with another extension, a clear error. Films for sharing: whole blocks
# of pixels in a larger frame, a film rate of its own showing the newest frame, the codecs,
# and the colour tags of every film. (77: skipped, no ffmpeg.)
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
# From --start-frame 71 the film is the whole one's from its frame 71 on: the pictures frame
# for frame, and the sound its last part, 70 frames' worth shorter (48,000 x 1,796 / 125,875
# samples a frame), sample for sample.
"$quimbel" --dir "$data" --headless --frames 140 --start-frame 71 --video late.mkv
[ "$(probe late.mkv v nb_read_frames)" = 70 ] || fail "late film: $(probe late.mkv v nb_read_frames) frames"
ffmpeg -v error -i film.mkv -vf 'select=gte(n\,70)' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 whole-tail.rgb
ffmpeg -v error -i late.mkv -f rawvideo -pix_fmt rgb24 late.rgb
cmp -s whole-tail.rgb late.rgb || fail "the late film's frames are not the whole film's from frame 71"
ffmpeg -v error -i film.mkv -map 0:a -f s16le -ac 1 whole.pcm
ffmpeg -v error -i late.mkv -map 0:a -f s16le -ac 1 late.pcm
whole_n=$(($(stat -c %s whole.pcm) / 2))
late_n=$(($(stat -c %s late.pcm) / 2))
shorter=$((whole_n - late_n - 70 * 48000 * 1796 / 125875))
[ "$shorter" -ge -1 ] && [ "$shorter" -le 1 ] || fail "the late film's sound is $late_n samples of $whole_n"
tail -c "$((late_n * 2))" whole.pcm | cmp -s - late.pcm || fail "the late film's sound is not the whole one's end"
"$quimbel" --dir "$data" --headless --frames 35 --video film.mp4
# A film longer than a second shows its progress, rewritten in place, and the line ends at
# the last frame.
"$quimbel" --dir "$data" --headless --frames 2800 --video long.mkv 2>progress
last=$(tr '\r' '\n' <progress | grep 'quimbel: frame' | tail -n 1)
case "$last" in "quimbel: frame 2800 of 2800, "*) ;; *) fail "the progress ends: '$last'" ;; esac
[ "$(probe film.mp4 v codec_name,r_frame_rate,display_aspect_ratio,nb_read_frames)" = \
  "h264 4:3 125875/1796 35" ] || fail "mp4 picture: $(probe film.mp4 v codec_name,r_frame_rate,display_aspect_ratio,nb_read_frames)"
[ "$(probe film.mp4 a codec_name)" = "aac" ] || fail "mp4 sound"

# Every film's colour tags, by codec: BT.709 primaries and transfer, FFV1's RGB full range,
# H.264's limited with BT.709's matrix; 4:2:0 draws each pixel 2x2 by default.
tags=codec_name,profile,width,height,sample_aspect_ratio,pix_fmt,color_range,color_space,color_transfer,color_primaries
while read -r film options expected; do
  [ "$options" = - ] && options=
  # shellcheck disable=SC2086
  "$quimbel" --dir "$data" --headless --frames 10 --video "$film" $options
  [ "$(probe "$film" v $tags)" = "${expected//_/ }" ] || fail "$film $options: $(probe "$film" v $tags)"
done <<'CASES'
tags.mkv - ffv1 unknown 320 200 5:6 bgr0 pc gbr bt709 bt709
tags.mp4 - h264 High 640 400 5:6 yuv420p tv bt709 bt709 bt709
tags444.mp4 --video-codec=h264 h264 High_4:4:4_Predictive 320 200 5:6 yuv444p tv bt709 bt709 bt709
tags444.mkv --video-codec=h264 h264 High_4:4:4_Predictive 320 200 5:6 yuv444p tv bt709 bt709 bt709
CASES
status=0
"$quimbel" --headless --frames 5 --video bad.mp4 --video-codec ffv1 2>err || status=$?
[ "$status" = 2 ] && grep -q "FFV1 goes into Matroska" err || fail "ffv1 in mp4: $status $(cat err)"
for bad in "--video-size 1600" "--video-size 321x200" "--video-size 100x100" "--video-rate 0" \
           "--video-rate 60/0" "--video-rate 2000" "--video-rate 59.9999" "--video-codec vp9"; do
  status=0
  # shellcheck disable=SC2086
  "$quimbel" --headless --frames 5 --video bad.mkv $bad 2>err || status=$?
  [ "$status" = 2 ] || fail "$bad: status $status"
done

# 1920x1200: the frame in 5x6 blocks (square pixels at 4:3), 1600x1200 in the middle of black.
"$quimbel" --dir "$data" --headless --frames 70 --video big.mkv --video-size 1920x1200
[ "$(probe big.mkv v width,height,sample_aspect_ratio,display_aspect_ratio)" = "1920 1200 1:1 8:5" ] ||
  fail "big film: $(probe big.mkv v width,height,sample_aspect_ratio,display_aspect_ratio)"
ffmpeg -v error -i big.mkv -vf 'select=eq(n\,69)' -frames:v 1 -f rawvideo -pix_fmt rgb24 big70.rgb
python3 - shot70.rgb big70.rgb <<'PYTHON' || fail "the big film's frame 70 is not the shot in 5x6 blocks"
import sys
shot, big = (open(name, "rb").read() for name in sys.argv[1:3])
for y in range(1200):
    row = big[y * 1920 * 3:(y + 1) * 1920 * 3]
    source = shot[(y // 6) * 960:(y // 6 + 1) * 960]
    blocks = b"".join(source[x * 3:x * 3 + 3] * 5 for x in range(320))
    if row[:480] != bytes(480) or row[-480:] != bytes(480) or row[480:-480] != blocks:
        sys.exit("row %d" % y)
PYTHON

# At 60 Hz: 140 frames of 70.086 Hz are 120 film frames, each the newest frame shown by its
# time (film frame i at i/60 s shows frame 1 + floor(i x 70.086 / 60)), the sound as long.
"$quimbel" --dir "$data" --headless --frames 140 --video rate.mkv --video-rate 60
[ "$(probe rate.mkv v r_frame_rate,nb_read_frames)" = "60/1 120" ] ||
  fail "60 Hz film: $(probe rate.mkv v r_frame_rate,nb_read_frames)"
samples=$(($(ffmpeg -v error -i rate.mkv -map 0:a -f s16le -ac 1 - | wc -c) / 2))
[ "$samples" = 96000 ] || fail "the 60 Hz film's sound is $samples samples, not 2 s"
shots=()
for i in 1 59 100 119; do
  shots+=(--shot "$((1 + i * 125875 / (1796 * 60))):rate$i.png")
done
"$quimbel" --dir "$data" --headless --frames 140 "${shots[@]}"
for i in 1 59 100 119; do
  ffmpeg -v error -y -i rate.mkv -vf "select=eq(n\,$i)" -frames:v 1 -f rawvideo -pix_fmt rgb24 film.rgb
  ffmpeg -v error -y -i "rate$i.png" -f rawvideo -pix_fmt rgb24 shot.rgb
  cmp -s film.rgb shot.rgb || fail "the 60 Hz film's frame $i is not the newest frame shown"
done
ls ./*.tmp 2>/dev/null && fail "temporary files were left behind"
exit 0
