#!/usr/bin/env bash
# The cost of a loudness target: the measuring pass (decode and mix the whole
# timeline, measure it, no encode) per output second, against the plain render.
#
#   bench/loudness.sh [--tavlo PATH] [--runs N] [--seconds S] [--work DIR]
#
# Makes S seconds (default 120) of sound as FLAC, MP3 and AAC, on three audio
# tracks with crossfades, and a picture track for the encoded case; then
# times, each the median of N runs (default 5):
#   plain      tavlo render T -o out.wav
#   measure    tavlo plan --loudness T        (the plan, then the measuring pass alone)
#   target     tavlo render T -o out.wav --loudness -23
# and the same for .mp4 (H.264 and AAC). The measuring pass's cost is
# "target" less "plain"; each figure is also given per output second.
set -euo pipefail

tavlo=build/tools/tavlo/tavlo
runs=5
seconds=120
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tavlo) tavlo="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
tavlo=$(realpath "$tavlo")
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cd "$work"

third=$((seconds / 3))
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
ff -f lavfi -i "sine=f=220:d=$seconds,volume=0.3" -f lavfi -i "sine=f=331:d=$seconds,volume=0.2" \
  -filter_complex amerge -ar 48000 -c:a flac music.flac
ff -f lavfi -i "anoisesrc=d=$seconds:c=pink:a=0.1,lowpass=3000" -ar 44100 -ac 1 -c:a libmp3lame -b:a 128k voice.mp3
ff -f lavfi -i "sine=f=880:d=$seconds,volume=0.05" -ar 48000 -ac 2 -c:a aac -b:a 128k bells.m4a
ff -f lavfi -i "testsrc2=s=1280x720:r=25:d=$seconds" -pix_fmt yuv420p -c:v libx264 -preset veryfast picture.mp4

cat > audio.json <<EOF
{"audio": {"rate": 48000, "channels": 2, "tracks": [
  {"clips": [{"path": "music.flac", "end": $((2 * third))}, {"transition": "crossfade", "duration": 2},
             {"path": "music.flac", "start": $((2 * third)), "trim_from": 5}]},
  {"volume": 80, "clips": [{"path": "voice.mp3", "start": 3, "end": $((seconds - 3)), "trim_from": 1}]},
  {"clips": [{"path": "bells.m4a", "start": 0, "end": $third}, {"path": "bells.m4a", "start": $((2 * third)),
             "trim_from": 2, "end": $seconds}]}]}}
EOF
sed 's/^{"audio"/{"video": {"width": 1280, "height": 720, "frame_rate": 25, "clips": [{"path": "picture.mp4"}]}, "audio"/' \
  audio.json > both.json

# The median wall time of `$@` over $runs runs, after one not counted, in seconds.
median() {
  "$@" >/dev/null 2>&1
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1000 }'
}

printf '%-8s %-10s %10s %16s\n' output pass seconds "ms per output s"
for t in audio:wav both:mp4; do
  timeline=${t%%:*}.json
  out=out.${t##*:}
  plain=$(median "$tavlo" render "$timeline" -o "$out" -q)
  measure=$(median "$tavlo" plan --loudness "$timeline")
  target=$(median "$tavlo" render "$timeline" -o "$out" -q --loudness -23)
  for row in "plain:$plain" "measure:$measure" "target:$target"; do
    s=${row#*:}
    printf '%-8s %-10s %10s %16s\n' "${t##*:}" "${row%%:*}" "$s" "$(awk -v s="$s" -v n="$seconds" 'BEGIN { printf "%.2f", 1000 * s / n }')"
  done
  awk -v p="$plain" -v t="$target" -v n="$seconds" -v o="${t##*:}" \
    'BEGIN { printf "%-8s %-10s %10.3f %16.2f   (target less plain: %.0f%% of the plain render)\n", o, "pass", t - p, 1000 * (t - p) / n, 100 * (t - p) / p }'
done
