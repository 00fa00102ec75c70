#!/usr/bin/env bash
# Frames per second of the Python module's tl.frame() and iteration over
# 1080p timelines, beside a C++ host doing the same through compose::Session
# (tavlo_session_frames_bench). Each case runs the two alternately, RUNS
# times, checks that both saw the same pictures, and prints the median of
# each and the ratio: the module's cost.
#
# Usage: bench/python/compare_frames.sh [--build DIR] [--runs N] [--work DIR] [--keep]
#   --build DIR  the build folder (default: build), with tavlo_python and
#                tavlo_session_frames_bench built
#   --runs N     timed runs of each program in each case (default 7)
#   --work DIR   where the media and the timelines go (default: a temporary
#                folder, removed at the end unless --keep)
# Needs: ffmpeg (libx264), python3 with numpy.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=build runs=7 work="" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "compare_frames.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
build="$(cd "$build" && pwd)"
host="$build/bench/python/tavlo_session_frames_bench"
module_dir="$(dirname "$(find "$build/bindings/python" -name 'tavlo*.so' | head -n1)")"
python=${PYTHON:-/usr/bin/python3}
[ -x "$host" ] || { echo "compare_frames.sh: build tavlo_session_frames_bench first" >&2; exit 2; }
[ -d "$module_dir" ] || { echo "compare_frames.sh: build tavlo_python first" >&2; exit 2; }
if [ -z "$work" ]; then
  work="$(mktemp -d)"
  [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/media"
cd "$work"

# Two 5 s clips of 1920x1080 at 30 frames/s, H.264 with B-frames at 8 Mb/s
# and a key frame every 2 s (as compare.sh's hd sources), back to back at
# their own size and rate: 300 pictures, decoded and never scaled. Beside
# it a 1080p still for 10 s: nothing to decode after the first picture, so
# that the module's own cost a picture stands out.
for i in 0 1; do
  [ -s "media/hd$i.mp4" ] && continue
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=5" \
    -vf "hue=h=$((90 * i))" -c:v libx264 -preset veryfast -b:v 8M -maxrate 8M -bufsize 16M -bf 3 -g 60 \
    -pix_fmt yuv420p "media/hd$i.mp4"
done
[ -s media/still.png ] ||
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=1" -frames:v 1 media/still.png
cat > hd.json <<'JSON'
{"video": {"width": 1920, "height": 1080, "frame_rate": 30, "clips": [
  {"path": "media/hd0.mp4", "start": 0, "end": 5},
  {"path": "media/hd1.mp4", "start": 5, "end": 10}]}}
JSON
cat > still.json <<'JSON'
{"video": {"width": 1920, "height": 1080, "frame_rate": 30, "clips": [
  {"path": "media/still.png", "start": 0, "end": 10}]}}
JSON

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# "frames N seconds S fps F (check C)": F to FILE, C compared with the other program's.
run() {
  local out file=$1; shift
  out=$("$@")
  echo "$out" | sed -n 's/.* fps \([0-9.]*\).*/\1/p' >> "$file"
  echo "$out" | sed -n 's/.*(check \([0-9]*\)).*/\1/p' >> checks.txt
}

printf '%-9s %-8s %-8s %9s %11s %8s\n' timeline mode format "C++ fps" "Python fps" "Py/C++"
for timeline in hd still; do
  for mode in frame iterate; do
    for format in rgb24 yuv420p; do
      : > cpp.txt; : > py.txt; : > checks.txt
      for _ in $(seq "$runs"); do
        run cpp.txt "$host" "$timeline.json" "$mode" "$format"
        run py.txt env PYTHONPATH="$module_dir" "$python" "$here/frames_bench.py" "$timeline.json" "$mode" "$format"
      done
      [ "$(sort -u checks.txt | wc -l)" = 1 ] || { echo "compare_frames.sh: the two saw other pictures" >&2; exit 1; }
      cpp=$(median < cpp.txt) py=$(median < py.txt)
      printf '%-9s %-8s %-8s %9.1f %11.1f %8.3f\n' "$timeline" "$mode" "$format" "$cpp" "$py" \
        "$(awk -v a="$py" -v b="$cpp" 'BEGIN { print a / b }')"
    done
  done
done
