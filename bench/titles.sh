#!/usr/bin/env bash
# The cost of titles and subtitles per output second: `tavlo render` of a
# 20 s, 960x540, 25 frames/s picture alone, with a title over it the whole
# time, and with an .srt of 12 cues (Latin and Hebrew) over it, each timed
# with farm-bench against the plain render (paired runs, medians).
# Usage: bench/titles.sh [--tavlo PATH] [--runs N] [--work DIR]
set -euo pipefail
tavlo=build/tools/tavlo/tavlo
runs=5
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tavlo) tavlo=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
tavlo=$(realpath "$tavlo")
[ -n "$work" ] || { work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; }
mkdir -p "$work"
cd "$work"
ffmpeg -v error -y -f lavfi -i testsrc2=s=960x540:r=25:d=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p bg.mp4
: > cues.srt
for i in $(seq 0 11); do
  printf '%d\n00:00:%02d,500 --> 00:00:%02d,200\nCue %d: the quick brown fox\nשלום עולם %d\n\n' \
    $((i + 1)) $((i * 5 / 3)) $((i * 5 / 3 + 1)) "$i" "$i" >> cues.srt
done
video='"width": 960, "height": 540, "frame_rate": 25'
base='{"clips": [{"path": "bg.mp4", "start": 0, "end": 20}]}'
echo "{\"video\": {$video, \"tracks\": [$base]}}" > plain.json
echo "{\"video\": {$video, \"tracks\": [$base, {\"clips\": [{\"title\": {\"text\": \"Qorv Tavlo\\nשלום · مرحبا\",
  \"size\": 64, \"outline\": 3, \"shadow\": 3}, \"start\": 0, \"end\": 20, \"fade_in\": 1, \"fade_out\": 1}]}]}}" > title.json
echo "{\"video\": {$video, \"tracks\": [$base, {\"subtitles\": \"cues.srt\", \"style\": {\"size\": 40}}]}}" > subtitles.json
for t in title subtitles; do
  echo "== $t.json against plain.json (20 s of output; divide the seconds by 20 for a figure per output second)"
  farm-bench -n "$runs" --timeout 600 --vs "$tavlo render plain.json -o plain.y4m -q" -- \
    "$tavlo" render "$t.json" -o "$t.y4m" -q
done
