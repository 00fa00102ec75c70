#!/usr/bin/env bash
# render --slurm on a one-node cluster of this machine (scripts/slurm/start)
# against one render and against --jobs N: wall time and CPU of each, and the
# scheduler's own share of the Slurm path (submission to the first piece's
# start, the last piece's end to the join) apart. Each task gets cores/N
# CPUs (--cpus-per-task), as --jobs N gives each process cores/N threads.
# Prints a Markdown table of medians.
#
# Usage: bench/slurm/compare.sh --tavlo build/tools/tavlo/tavlo [--runs 3] [--size 1280x720]
#        [--minutes 2] [--pieces "1 2 4 8"] [--work DIR --keep]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tavlo="" runs=3 size=1280x720 minutes=2 pieces="1 2 4 8" work="" keep=no
while [ $# -gt 0 ]; do
  case "$1" in
    --tavlo) tavlo="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    --pieces) pieces="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --keep) keep=yes; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$tavlo" ] || { echo "compare.sh: give --tavlo PATH of a built tavlo" >&2; exit 2; }
[ -n "$work" ] || work="$(mktemp -d /tmp/tavlo-slurm-bench-XXXXXX)"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
cleanup() {
  "$root/scripts/slurm/stop" "$work/cluster"
  [ "$keep" = yes ] || rm -rf "$work"
}
trap cleanup EXIT
export SLURM_CONF
SLURM_CONF="$("$root/scripts/slurm/start" "$work/cluster" | sed -n 's/^SLURM_CONF=//p')"
cores=$(nproc)

cd "$work"
"$tavlo" example-media media >/dev/null 2>&1
# The test suite's timeline, longer: stills with transitions, a moving
# pattern fitted in, crossfaded music, each 12 s block joined to the next.
python3 - "$size" "$minutes" >edit.json <<'PY'
import json, sys
w, h = (int(v) for v in sys.argv[1].split("x"))
blocks = max(1, round(float(sys.argv[2]) * 5))
video, audio = [], []
for k in range(blocks):
    b = 12 * k
    if k:
        video.append({"transition": "dissolve", "duration": 0.5})
        audio.append({"transition": "crossfade", "duration": 0.5})
    video += [{"path": "media/slide1.png", "start": b, "end": b + 3},
              {"transition": "dissolve", "duration": 1},
              {"path": "media/slide2.png", "start": b + 3, "end": b + 6},
              {"transition": "wipe-left", "duration": 0.6},
              {"path": "media/pattern.mp4", "start": b + 6, "end": b + 9, "trim_from": 0.5, "fit": "fit"},
              {"transition": "fade-through-black", "duration": 1},
              {"path": "media/slide3.png", "start": b + 9, "end": b + 12}]
    audio += [{"path": "media/music.wav", "start": b, "end": b + 6, "trim_from": 0.5, "trim_to": 6.5},
              {"transition": "crossfade", "duration": 1},
              {"path": "media/music.wav", "start": b + 6, "end": b + 12, "trim_from": 2, "trim_to": 8}]
json.dump({"audio": {"rate": 48000, "channels": 2, "tracks": [{"clips": audio}]},
           "video": {"width": w, "height": h, "frame_rate": 25, "tracks": [
               {"clips": video},
               {"opacity": 80, "clips": [{"path": "media/badge.png", "start": 0.5, "end": 12 * blocks - 0.5,
                 "rect": {"x": w * 7 // 8, "y": h * 3 // 4, "width": w // 10, "height": w // 10}}]}]}}, sys.stdout)
PY

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (!NR) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs "$@" $runs times; prints the medians: wall, CPU (with the pieces'
# on the cluster), submission to first start, last end to join.
measure() {
  local walls="" cpus="" starts="" joins=""
  for _ in $(seq "$runs"); do
    rm -f out.mp4
    /usr/bin/time -f '%e %U %S' -o time.txt "$@" 2>err.txt >/dev/null
    read -r wall user system <time.txt
    local pieces_cpu start join
    pieces_cpu=$(sed -n "s/.*the pieces' CPU \([0-9.]*\) s.*/\1/p" err.txt)
    start=$(sed -n "s/.*Slurm: \([0-9.]*\) s from submission.*/\1/p" err.txt)
    join=$(sed -n "s/.*, \([0-9.]*\) s from the last piece's end.*/\1/p" err.txt)
    walls+="$wall"$'\n'
    cpus+="$(awk -v a="$user" -v b="$system" -v c="${pieces_cpu:-0}" 'BEGIN { printf "%.2f", a + b + c }')"$'\n'
    starts+="${start:--}"$'\n'
    joins+="${join:--}"$'\n'
  done
  printf '%s | %s | %s | %s' "$(printf %s "$walls" | median)" "$(printf %s "$cpus" | median)" \
    "$(printf %s "$starts" | { grep -v '^-' || true; } | median)" "$(printf %s "$joins" | { grep -v '^-' || true; } | median)"
}

frames=$(( $(python3 -c "import json; print(round(json.load(open('edit.json'))['video']['tracks'][1]['clips'][0]['end'] + 0.5))") * 25 ))
echo "$(date -u +%F) $(nproc) cores; $minutes min at $size, 25 frames/s ($frames frames), MP4 (H.264 + AAC); median of $runs runs"
echo
echo "| render | wall s | CPU s | submit to first start s | last end to join s |"
echo "|---|---|---|---|---|"
echo "| one process | $(measure "$tavlo" render edit.json -o out.mp4 -q) |"
for n in $pieces; do
  [ "$n" -gt 1 ] && echo "| --jobs $n | $(measure "$tavlo" render edit.json -o out.mp4 -q --jobs "$n") |"
  echo "| --slurm --pieces $n | $(measure "$tavlo" render edit.json -o out.mp4 --slurm --pieces "$n" \
                                   "--sbatch=--cpus-per-task=$(( cores / n > 0 ? cores / n : 1 ))") |"
done
echo
sinfo
