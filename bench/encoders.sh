#!/usr/bin/env bash
# The encoders side by side on examples/tracks.json: each codec and pixel
# format `tavlo render` takes, with the codec, bit depth and colour tags as
# ffprobe reads them back, the PSNR of the pictures against the Y4M render
# (ffmpeg's psnr filter, all planes, at 8-bit 4:2:0), the file's size and
# the median wall time of the render over several runs. Prints a Markdown
# table; a codec whose encoder this libavcodec lacks is shown as skipped.
#
#   bench/encoders.sh [--tavlo PATH] [--runs N] [--work DIR] [--keep]
#
# Needs ffmpeg and ffprobe (apt-get install ffmpeg). About 2 minutes with
# the default 3 runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tavlo="$root/build/tools/tavlo/tavlo"
runs=3
work=""
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --tavlo) tavlo=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) echo "encoders.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ -x "$tavlo" ] || { echo "encoders.sh: no tavlo at $tavlo (--tavlo PATH)" >&2; exit 2; }
tavlo=$(cd "$(dirname "$tavlo")" && pwd)/$(basename "$tavlo")
if [ -z "$work" ]; then work=$(mktemp -d); fi
mkdir -p "$work"
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

cp "$root/examples/tracks.json" "$work/tracks.json"
"$tavlo" example-media "$work/media" > /dev/null
cd "$work"
"$tavlo" render tracks.json -o reference.y4m -q

# codec pixel-format extension encoder
rows="h264 yuv420p mp4 libx264
h264 yuv422p mkv libx264
h264 yuv444p mkv libx264
h264 yuv420p10le mp4 libx264
h264 yuv422p10le mkv libx264
h264 yuv444p10le mkv libx264
hevc yuv420p mp4 libx265
hevc yuv420p10le mp4 libx265
hevc yuv422p10le mkv libx265
hevc yuv444p10le mkv libx265
prores yuv422p10le mov prores_ks
prores yuv444p10le mov prores_ks
vp9 yuv420p webm libvpx-vp9
vp9 yuv420p10le webm libvpx-vp9
vp9 yuv444p mkv libvpx-vp9
av1 yuv420p webm libsvtav1
av1 yuv420p10le mp4 libsvtav1
mpeg4 yuv420p mp4 mpeg4"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| codec | pixel format | encoder | bit depth | colour (primaries/transfer/matrix, range) | PSNR vs Y4M (dB) | size (KiB) | render (s, median of $runs) |"
echo "|---|---|---|---|---|---|---|---|"
# The rows come on descriptor 3, so that no command of the loop reads them.
while read -r codec pix ext encoder <&3; do
    # Read whole, not piped into grep -q: its early exit would fail the pipe.
    help=$(ffmpeg -nostdin -hide_banner -h "encoder=$encoder" 2>/dev/null || true)
    if ! grep -q "^Encoder $encoder" <<< "$help"; then
        echo "| $codec | $pix | $encoder | skipped: this libavcodec has no $encoder | | | | |"
        continue
    fi
    out="$codec-$pix.$ext"
    times=""
    for _ in $(seq "$runs"); do
        start=$(date +%s.%N)
        "$tavlo" render tracks.json -o "$out" -q --video-codec "$codec" --pixel-format "$pix"
        end=$(date +%s.%N)
        times="$times$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"$'\n'
    done
    time_s=$(printf '%s' "$times" | median | xargs printf '%.2f')
    probe=$(ffprobe -v error -select_streams v:0 -show_entries \
        stream=codec_name,pix_fmt,bits_per_raw_sample,color_primaries,color_transfer,color_space,color_range \
        -of default=noprint_wrappers=1 "$out")
    get() { printf '%s\n' "$probe" | sed -n "s/^$1=//p"; }
    depth=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$out" |
        sed -E 's/.*p(1[0-9])(le|be)$/\1/; t; s/.*/8/')
    psnr=$(ffmpeg -nostdin -hide_banner -nostats -i "$out" -i reference.y4m -lavfi \
        "[0:v]format=yuv420p[a];[a][1:v]psnr" -f null - 2>&1 | sed -n 's/.*average:\([0-9.inf]*\).*/\1/p' | tail -1)
    size=$(( $(stat -c %s "$out") / 1024 ))
    echo "| $codec | $pix | $(get codec_name) ($encoder) | $depth | $(get color_primaries)/$(get color_transfer)/$(get color_space), $(get color_range) | $psnr | $size | $time_s |"
done 3<<< "$rows"
