#!/usr/bin/env bash
# The cost of looks per output second: `tavlo render` of a 20 s, 1280x720,
# 25 frames/s picture alone, with a 33-point .cube LUT on its clip, and with
# lift/gamma/gain and the LUT together, each timed with farm-bench against
# the plain render (paired runs, medians).
# Usage: bench/looks.sh [--tavlo PATH] [--runs N] [--work DIR]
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
ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=25:d=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p bg.mp4
# A warm look: red up, blue down, a little contrast.
python3 - <<'PY' > warm.cube
n = 33
print('TITLE "warm"')
print("LUT_3D_SIZE", n)
for b in range(n):
    for g in range(n):
        for r in range(n):
            s = lambda x: min(1.0, max(0.0, 0.5 + (x - 0.5) * 1.1))
            print(f"{s(r / (n - 1) * 1.05):.6f} {s(g / (n - 1)):.6f} {s(b / (n - 1) * 0.9):.6f}")
PY
video='"width": 1280, "height": 720, "frame_rate": 25'
clip='"path": "bg.mp4", "start": 0, "end": 20'
# The plain render is composited too (a track opacity of 99), so the figures
# are the look's own cost, not the compositor's.
echo "{\"video\": {$video, \"tracks\": [{\"opacity\": 99, \"clips\": [{$clip}]}]}}" > plain.json
echo "{\"video\": {$video, \"tracks\": [{\"opacity\": 99, \"clips\": [{$clip, \"lut\": \"warm.cube\"}]}]}}" > lut.json
echo "{\"video\": {$video, \"tracks\": [{\"opacity\": 99, \"clips\": [{$clip, \"lut\": \"warm.cube\",
  \"lift\": 0.02, \"gamma\": [1.1, 1, 0.95], \"gain\": 1.05}]}]}}" > balance.json
for t in lut balance; do
  echo "== $t.json against plain.json (20 s of output; divide the seconds by 20 for a figure per output second)"
  farm-bench -n "$runs" --timeout 600 --vs "$tavlo render plain.json -o plain.y4m -q" -- \
    "$tavlo" render "$t.json" -o "$t.y4m" -q
done
