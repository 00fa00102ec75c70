#!/usr/bin/env bash
# Side by side: the same timelines rendered by `tavlo render`, by the ffmpeg
# command-line tool (one thread; in the 1080p cases also with its default
# threads, "ffmpeg-mt") and, for audio, by sox, alternating, several runs each. Prints the median wall and CPU time (user + system, children
# included), the peak resident memory, the most decoders open at once, and
# the ratios to tavlo; in video4, hd4 and hd4mp4 also the decode floor (row
# "floor": FFmpeg's decoders and scaler alone on the same pictures, its CPU
# and that CPU over the cores) and tavlo's CPU and wall over it. Makes its own inputs; checks that every tool's output
# has the same format and length before timing anything.
#
#   bench/compare.sh [--runs N] [--work DIR] [--tavlo PATH] [--cases LIST]
#                    [--limit SECONDS] [--keep] [--seek-bench PATH] [--jobs-minutes M]
#
# LIST is a comma-separated choice of audio4, audio10, audio16, audio1000,
# video4, hd4 (1080p to 720p Y4M), hd4mp4 (the same to MP4 with x264), tracks2
# (two video tracks, dissolves every 2 s, beside xfade and overlay), seek
# (accurate seeks in a 60 s 1080p file, GOP 250, through the library beside
# ffmpeg's -ss, and the reference pictures each seek must decode, with the
# time FFmpeg's libraries take to decode them), cut (the step across a cut against a step inside a clip)
# and jobs (render --jobs 1, 2, 4 and 8 of a long timeline of 5 s clips at
# 320x180, --jobs-minutes long, default 20, to Y4M, whose outputs must be the
# same bytes, and to MP4, whose outputs must hold as many pictures and
# samples) (default: all). seek and cut run tavlo_seek_bench (built beside tavlo in
# build/bench/platform, or --seek-bench PATH). In audio1000 each tool runs once, bounded by
# --limit (default 60 s): ffmpeg's graph mixes all 1000 inputs for the whole
# timeline and takes many minutes; a run stopped at the bound is reported as
# "at least" its figures. Needs ffmpeg, ffprobe, sox and GNU time
# (/usr/bin/time): apt-get install ffmpeg sox time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=5
work=""
tavlo=""
cases="audio4,audio10,audio16,audio1000,video4,hd4,hd4mp4,tracks2,seek,cut,jobs"
seek_bench=""
jobs_minutes=20
keep=0
limit=60
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --tavlo) tavlo=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --jobs-minutes) jobs_minutes=$2; shift 2 ;;
    --seek-bench) seek_bench=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$tavlo" ]; then
  for c in "$here/../build/tools/tavlo/tavlo" "$(command -v tavlo || true)"; do
    if [ -n "$c" ] && [ -x "$c" ]; then tavlo=$c; break; fi
  done
fi
[ -n "$tavlo" ] && [ -x "$tavlo" ] || { echo "compare.sh: no tavlo binary; build it or give --tavlo PATH" >&2; exit 2; }
# The runs happen in the work folder, so a relative --tavlo must be made absolute first.
tavlo=$(realpath "$tavlo")
if [ -z "$seek_bench" ]; then
  for c in "$(dirname "$tavlo")/../../bench/platform/tavlo_seek_bench" "$here/../build/bench/platform/tavlo_seek_bench"; do
    if [ -x "$c" ]; then seek_bench=$c; break; fi
  done
fi
[ -z "$seek_bench" ] || seek_bench=$(realpath "$seek_bench")
for tool in ffmpeg ffprobe sox /usr/bin/time awk; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (apt-get install ffmpeg sox time)" >&2; exit 2; }
done

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-compare.XXXXXX")
  [ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/media" "$work/out" "$work/times"
work=$(realpath "$work")
cd "$work"
ulimit -n 4096 2>/dev/null || true  # ffmpeg and sox hold every input open at once

log() { printf '%s\n' "$*" >&2; }
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# ---------------------------------------------------------------- inputs

# Four 44100 Hz stereo tones of 100 s: every clip is resampled to 48000 Hz
# by every tool, and scaled by its volume.
make_audio_sources() {
  local i
  for i in 0 1 2 3; do
    [ -s "media/tone$i.wav" ] && continue
    ff -f lavfi -i "sine=frequency=$((220 + 110 * i)):sample_rate=44100:duration=100" \
       -ac 2 -c:a pcm_s16le "media/tone$i.wav"
  done
}

# Four 25 frames/s H.264 test patterns of 5 s at 960x540, one decoding
# thread's work each; every tool scales them to 1280x720 at 30 frames/s.
make_video_sources() {
  local i
  for i in 0 1 2 3; do
    [ -s "media/pattern$i.mp4" ] && continue
    ff -f lavfi -i "testsrc2=size=960x540:rate=25:duration=5" -vf "hue=h=$((90 * i))" \
       -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p "media/pattern$i.mp4"
  done
}

# Four 10 s clips of 1920x1080 at 30 frames/s, H.264 with B-frames at
# 8 Mb/s (a key frame every 2 s), and one of 60 s with a key frame every
# 250 pictures only, for the seeks.
make_hd_sources() {
  local i
  for i in 0 1 2 3; do
    [ -s "media/hd$i.mp4" ] && continue
    ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=10" -vf "hue=h=$((90 * i))" \
       -c:v libx264 -preset veryfast -b:v 8M -maxrate 8M -bufsize 16M -bf 3 -g 60 -pix_fmt yuv420p "media/hd$i.mp4"
  done
}
make_gop_source() {
  [ -s media/gop250.mp4 ] && return
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
     -c:v libx264 -preset veryfast -b:v 8M -bf 3 -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p media/gop250.mp4
}

# N clips over 180 s, clip i on [i h, i h + 2h) with h = 180 / (N + 1): two
# clips overlap everywhere but in the first and the last h. Clip i takes
# tone i mod 4 from trim_from (i mod 5) s on, as long as it lasts on the
# timeline (trim_to given: no stretch), at volume 60 ... 100.
# Writes the timeline file, the ffmpeg filter script and its input list,
# and the sox command's arguments.
write_audio_case() {
  local name=$1 n=$2
  awk -v n="$n" -v name="$name" -v dir="$work" '
    BEGIN {
      h = 180.0 / (n + 1)
      tl = dir "/" name ".json"; fg = dir "/" name ".ffgraph"; fi = dir "/" name ".ffinputs"; sx = dir "/" name ".soxargs"
      printf "{\n  \"audio\": {\n    \"rate\": 48000,\n    \"channels\": 2,\n    \"clips\": [\n" > tl
      printf "" > fg; printf "" > fi; printf "" > sx
      mix = ""
      for (i = 0; i < n; i++) {
        start = i * h; len = 2 * h; trim = i % 5; vol = 60 + 10 * (i % 5)
        src = "media/tone" (i % 4) ".wav"
        printf "      {\"path\": \"%s\", \"start\": %.6f, \"end\": %.6f, \"trim_from\": %d, \"trim_to\": %.6f, \"volume\": %d}%s\n", \
               src, start, start + len, trim, trim + len, vol, (i < n - 1 ? "," : "") > tl
        # The delay in output samples, as tavlo rounds a start to a sample.
        delay = int(start * 48000 + 0.5)
        printf "[%d:a]atrim=start=%d:duration=%.6f,asetpts=PTS-STARTPTS,aresample=48000,volume=%.2f,adelay=delays=%dS:all=1[a%d];\n", \
               i, trim, len, vol / 100.0, delay, i > fg
        mix = mix "[a" i "]"
        print src > fi
        printf "-v\n%.2f\n|sox %s -p trim %d %.6f rate -q 48000 pad %.6f\n", vol / 100.0, src, trim, len, start > sx
      }
      printf "    ]\n  }\n}\n" > tl
      printf "%samix=inputs=%d:normalize=0:duration=longest,atrim=end_sample=8640000,apad=whole_len=8640000[out]\n", mix, n > fg
    }'
}

# Four clips of 2 s back to back, each from 1 s into its pattern: 8 s at
# 30 frames/s, 240 pictures of 1280x720.
write_video_case() {
  local name=$1
  {
    printf '{\n  "video": {\n    "width": 1280,\n    "height": 720,\n    "frame_rate": 30,\n    "clips": [\n'
    for i in 0 1 2 3; do
      printf '      {"path": "media/pattern%d.mp4", "start": %d, "end": %d, "trim_from": 1, "trim_to": 3}%s\n' \
             "$i" $((2 * i)) $((2 * i + 2)) "$([ $i -lt 3 ] && echo ,)"
    done
    printf '    ]\n  }\n}\n'
  } > "$name.json"
  : > "$name.ffinputs"
  : > "$name.floor"
  local graph="" concat=""
  for i in 0 1 2 3; do
    # Seeking the input, as tavlo's clip seeks its source to the trim start,
    # so that both decode the same pictures: from the key frame at 1 s on.
    echo "media/pattern$i.mp4 1" >> "$name.ffinputs"
    echo "media/pattern$i.mp4 1 2" >> "$name.floor"
    # Scaled before the rate change, as tavlo scales each source picture
    # once and repeats it: both scale the same 200 pictures.
    graph+="[$i:v]trim=duration=2,setpts=PTS-STARTPTS,scale=1280:720,fps=30,format=yuv420p[v$i];"
    concat+="[v$i]"
  done
  echo "${graph}${concat}concat=n=4:v=1:a=0[out]" > "$name.ffgraph"
}

# Two video tracks: the four patterns of video4 joined by 0.5 s dissolves
# (centred on the cuts, so each clip plays 0.25 s of media beyond its used
# span), and above them a picture in picture of pattern 0 at half opacity
# for the first 4 s: 240 pictures of 1280x720. ffmpeg does the same with
# xfade and overlay.
write_tracks_case() {
  local name=$1
  {
    printf '{\n  "video": {\n    "width": 1280,\n    "height": 720,\n    "frame_rate": 30,\n    "tracks": [\n'
    printf '      {"clips": [\n'
    for i in 0 1 2 3; do
      printf '        {"path": "media/pattern%d.mp4", "start": %d, "end": %d, "trim_from": 1, "trim_to": 3},\n' \
             "$i" $((2 * i)) $((2 * i + 2))
      if [ $i -lt 3 ]; then printf '        {"transition": "dissolve", "duration": 0.5},\n'; fi
    done | sed '$ s/,$//'
    printf '      ]},\n'
    printf '      {"clips": [{"path": "media/pattern0.mp4", "start": 0, "end": 4, "trim_from": 0, "trim_to": 4,\n'
    printf '                  "rect": {"x": 40, "y": 40, "width": 640, "height": 360}, "opacity": 50}]}\n'
    printf '    ]\n  }\n}\n'
  } > "$name.json"
  : > "$name.ffinputs"
  local graph="" i from to
  for i in 0 1 2 3; do
    echo "media/pattern$i.mp4" >> "$name.ffinputs"
    from=0.75; to=3.25
    [ $i -eq 0 ] && from=1
    [ $i -eq 3 ] && to=3
    graph+="[$i:v]trim=start=$from:end=$to,setpts=PTS-STARTPTS,scale=1280:720,fps=30,format=yuv420p[v$i];"
  done
  echo "media/pattern0.mp4" >> "$name.ffinputs"
  graph+="[4:v]trim=start=0:end=4,setpts=PTS-STARTPTS,scale=640:360,fps=30,format=yuva420p,colorchannelmixer=aa=0.5[pip];"
  # Each xfade starts 0.25 s before its cut: 1.75, 3.75 and 5.75 s.
  graph+="[v0][v1]xfade=transition=fade:duration=0.5:offset=1.75[x1];"
  graph+="[x1][v2]xfade=transition=fade:duration=0.5:offset=3.75[x2];"
  graph+="[x2][v3]xfade=transition=fade:duration=0.5:offset=5.75[base];"
  echo "${graph}[base][pip]overlay=40:40:eof_action=pass,format=yuv420p[out]" > "$name.ffgraph"
  echo 240 > "$name.ffframes"
}

# The four 1080p clips whole, back to back: 40 s of 1280x720 at 30 frames/s,
# 1200 pictures, every one of them decoded and scaled by every tool.
write_hd_case() {
  local name=$1
  {
    printf '{\n  "video": {\n    "width": 1280,\n    "height": 720,\n    "frame_rate": 30,\n    "clips": [\n'
    for i in 0 1 2 3; do
      printf '      {"path": "media/hd%d.mp4", "start": %d, "end": %d, "trim_from": 0, "trim_to": 10}%s\n' \
             "$i" $((10 * i)) $((10 * i + 10)) "$([ $i -lt 3 ] && echo ,)"
    done
    printf '    ]\n  }\n}\n'
  } > "$name.json"
  : > "$name.ffinputs"
  : > "$name.floor"
  local graph="" concat=""
  for i in 0 1 2 3; do
    echo "media/hd$i.mp4" >> "$name.ffinputs"
    echo "media/hd$i.mp4" >> "$name.floor"
    graph+="[$i:v]scale=1280:720,format=yuv420p[v$i];"
    concat+="[v$i]"
  done
  echo "${graph}${concat}concat=n=4:v=1:a=0[out]" > "$name.ffgraph"
}

# --------------------------------------------------------------- commands

# The command of one tool for one case, writing to $3 (- for standard
# output), as an array in CMD.
command_for() {
  local tool=$1 name=$2 out=$3 kind=$4
  CMD=()
  case "$tool" in
    tavlo) CMD=("$tavlo" render "$name.json" -o "$out" --quiet --format "$(ext_of "$kind")") ;;
    ffmpeg|ffmpeg-mt)
      # ffmpeg-mt: ffmpeg's own choice of threads for decoding, filters and the encoder.
      local one=(-threads 1)
      [ "$tool" = ffmpeg-mt ] && one=()
      CMD=(ffmpeg -hide_banner -loglevel error -nostdin -y)
      local src seek
      while read -r src seek; do
        [ -n "$seek" ] && CMD+=(-ss "$seek")
        CMD+=("${one[@]}" -i "$src")
      done < "$name.ffinputs"
      [ "$tool" = ffmpeg ] && CMD+=(-filter_threads 1 -filter_complex_threads 1)
      CMD+=(-filter_complex_script "$name.ffgraph" -map "[out]" "${one[@]}")
      # A case may bound the output's length (the last picture of an xfade
      # chain is otherwise written twice).
      [ -s "$name.ffframes" ] && CMD+=(-frames:v "$(cat "$name.ffframes")")
      if [ "$kind" = audio ]; then
        CMD+=(-c:a pcm_s16le -ar 48000 -ac 2 -f wav "$out")
      elif [ "$kind" = mp4 ]; then
        # What tavlo's encoder sets: x264 veryfast, CRF 20, a key frame every 2 s.
        CMD+=(-c:v libx264 -preset veryfast -crf 20 -g 60 -pix_fmt yuv420p -f mp4 "$out")
      else
        CMD+=(-f yuv4mpegpipe -pix_fmt yuv420p "$out")
      fi ;;
    sox)
      CMD=(sox -V1 --no-show-progress --combine mix)
      local a
      while IFS= read -r a; do CMD+=("$a"); done < "$name.soxargs"
      CMD+=(-b 16 -r 48000 -c 2 -t wav "$out" pad 0 1 trim 0 8640000s) ;;
  esac
}

# "tavlo: FORMAT LENGTH" for a WAV or a Y4M: what must agree across tools.
describe() {
  local file=$1 kind=$2
  if [ "$kind" = audio ]; then
    ffprobe -v error -select_streams a:0 -count_packets \
      -show_entries stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 "$file"
  else
    ffprobe -v error -select_streams v:0 -count_frames \
      -show_entries stream=width,height,r_frame_rate,pix_fmt,nb_read_frames -of csv=p=0 "$file" | sed 's/,yuvj420p,/,yuv420p,/'
  fi
}

# The most decoders open at once: tavlo's from the platform layer's log
# lines; ffmpeg and sox open every input at the start.
decoders_for() {
  local tool=$1 name=$2 kind=$3
  case "$tool" in
    tavlo) "$tavlo" render "$name.json" -o "out/$name.decoders.$(ext_of "$kind")" --quiet --verbose 2>&1 |
             sed -n 's/.*: \([0-9][0-9]*\) decoders open\.$/\1/p' | sort -n | tail -1
           rm -f "out/$name.decoders."* ;;
    ffmpeg|ffmpeg-mt) wc -l < "$name.ffinputs" | tr -d ' ' ;;  # every -i is opened at the start
    sox) awk 'NR % 3 == 0' "$name.soxargs" | wc -l | tr -d ' ' ;;
  esac
}

ext_of() { case "$1" in audio) echo wav ;; mp4) echo mp4 ;; *) echo y4m ;; esac; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --------------------------------------------------------------- one case

run_case() {
  local name=$1 kind=$2 tools=$3 case_runs=$4 note=${5:-}
  local tool ext reference="" d stopped=""
  ext=$(ext_of "$kind")
  log "== $name: checking outputs"
  for tool in $tools; do : > "times/$name.$tool"; done
  for tool in $tools; do
    command_for "$tool" "$name" "out/$name.$tool.$ext" "$kind"
    # With no timed runs asked for, this run (to a file) is the one timed.
    local into=/dev/null
    if [ "$case_runs" -eq 0 ]; then
      into="times/$name.$tool"
      # ffmpeg bounds itself (-timelimit, CPU seconds) and still exits
      # cleanly, so that its figures up to the bound are counted.
      [ "$tool" = ffmpeg ] && CMD=("${CMD[0]}" -timelimit "$limit" "${CMD[@]:1}")
    fi
    local status=0
    /usr/bin/time -f '%e %U %S %M' -a -o "$into" "${CMD[@]}" || status=$?
    if [ "$case_runs" -eq 0 ] && [ "$status" -ne 0 ] && awk -v l="$limit" '/^[0-9]/ { t = $2 } END { exit !(t >= l - 1) }' "$into"; then
      log "   $tool: stopped at the bound of $limit s"
      stopped+=" $tool"
      rm -f "out/$name.$tool.$ext"
      continue
    fi
    [ "$status" -eq 0 ] || { echo "compare.sh: $tool failed on $name" >&2; exit 1; }
    d=$(describe "out/$name.$tool.$ext" "$kind")
    log "   $tool: $d"
    if [ -z "$reference" ]; then
      reference=$d
    elif [ "$d" != "$reference" ]; then
      echo "compare.sh: $name: $tool's output ($d) differs in format or length from tavlo's ($reference)" >&2
      exit 1
    fi
    rm -f "out/$name.$tool.$ext"
  done

  [ "$case_runs" -gt 0 ] && log "== $name: $case_runs runs of each, alternating"
  local r
  # Timed runs write to standard output, thrown away: no tool pays for the
  # disk. An MP4 needs a seekable file: every tool writes one.
  for ((r = 0; r < case_runs; r++)); do
    for tool in $tools; do
      local into=-
      [ "$kind" = mp4 ] && into="out/$name.$tool.run.mp4"
      command_for "$tool" "$name" "$into" "$kind"
      /usr/bin/time -f '%e %U %S %M' -a -o "times/$name.$tool" "${CMD[@]}" > /dev/null
      [ "$kind" = mp4 ] && rm -f "$into"
    done
  done

  local t_wall t_cpu
  for tool in $tools; do
    local wall cpu rss dec
    # Lines of figures only (GNU time adds a line when a command ends badly).
    wall=$(awk '/^[0-9]/ { print $1 }' "times/$name.$tool" | median)
    cpu=$(awk '/^[0-9]/ { print $2 + $3 }' "times/$name.$tool" | median)
    rss=$(awk '/^[0-9]/ { print $4 / 1024 }' "times/$name.$tool" | median)
    dec=$(decoders_for "$tool" "$name" "$kind")
    if [ "$tool" = tavlo ]; then t_wall=$wall; t_cpu=$cpu; fi
    local at_least=" "
    case " $stopped " in *" $tool "*) at_least=">"; note="stopped at $limit s: at least these figures${note:+; }$note" ;; esac
    printf '%-10s %-7s %s%8.3f %s%8.3f %s%8.1f %9s %s%11s %s%11s %s\n' "$name" "$tool" "$at_least" "$wall" "$at_least" "$cpu" \
      "$at_least" "$rss" "$dec" "$at_least" \
      "$(awk -v a="$wall" -v b="$t_wall" 'BEGIN { printf "%.2f", a / b }')" "$at_least" \
      "$(awk -v a="$cpu" -v b="$t_cpu" 'BEGIN { printf "%.2f", a / b }')" "$note"
    note=""
  done
  [ -s "$name.floor" ] && [ "$case_runs" -gt 0 ] && floor_row "$name" "$case_runs" "$t_wall" "$t_cpu"
}

# The decode floor of a video case: what FFmpeg's own decoders and scaler
# need for the same pictures, each input of $name.floor ("FILE [SEEK
# [SECONDS]]") decoded and scaled to 1280x720 alone (ffmpeg -f null, one
# thread: the least CPU the work takes), one process after another,
# start-up included as in tavlo's figures. CPU: the inputs' CPU summed (median over the runs); wall
# floor: that CPU over the cores, what every core busy would take. Printed
# as a row "floor" with tavlo's CPU and wall over it.
floor_row() {
  local name=$1 n=$2 t_wall=$3 t_cpu=$4 r src seek len cores
  cores=$(nproc)
  : > "times/$name.floor"
  for ((r = 0; r < n; r++)); do
    local total=0
    while read -r src seek len; do
      local cmd=(ffmpeg -hide_banner -loglevel error -nostdin)
      [ -n "$seek" ] && cmd+=(-ss "$seek")
      [ -n "$len" ] && cmd+=(-t "$len")
      cmd+=(-threads 1 -i "$src" -an -filter_threads 1 -vf scale=1280:720,format=yuv420p -threads 1 -f null -)
      /usr/bin/time -f '%U %S' -o "times/$name.floor.one" "${cmd[@]}"
      total=$(awk -v t="$total" '/^[0-9]/ { t += $1 + $2 } END { print t }' "times/$name.floor.one")
    done < "$name.floor"
    echo "$total" >> "times/$name.floor"
  done
  local cpu wall
  cpu=$(median < "times/$name.floor")
  wall=$(awk -v c="$cpu" -v k="$cores" 'BEGIN { print c / k }')
  printf '%-10s %-7s %9.3f %9.3f %9s %9s %12s %12s  tavlo: cpu/floor %s, wall/floor %s (%d cores)\n' "$name" floor \
    "$wall" "$cpu" - - \
    "$(awk -v a="$wall" -v b="$t_wall" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$cpu" -v b="$t_cpu" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$t_cpu" -v b="$cpu" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$t_wall" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')" "$cores"
}

# ------------------------------------------------------- seeks and cuts

need_seek_bench() {
  [ -n "$seek_bench" ] && [ -x "$seek_bench" ] && return
  echo "compare.sh: no tavlo_seek_bench; build it (--target tavlo_seek_bench) or give --seek-bench PATH" >&2
  exit 2
}

# Accurate seeks to 40 random times: through the library (SeekTime then
# GetFrame in one process, each timed on its own), beside one ffmpeg
# process per target (-ss before the input: its accurate seek, decoding one
# picture), net of ffmpeg's start-up (the same command at 0 s).
run_seek() {
  need_seek_bench
  make_gop_source
  log "== seek: $seek_bench seek media/gop250.mp4 40"
  "$seek_bench" seek media/gop250.mp4 40 > times/seek.tavlo
  local t ffseek="ffmpeg -hide_banner -loglevel error -nostdin -i media/gop250.mp4 -frames:v 1 -f null -"
  : > times/seek.ffmpeg; : > times/seek.ffstart
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f '%e' -a -o times/seek.ffstart ffmpeg -hide_banner -loglevel error -nostdin -ss 0 -i media/gop250.mp4 -frames:v 1 -f null -
  done
  for t in $(sed -n 's/^seek \([0-9.]*\) .*/\1/p' times/seek.tavlo); do
    /usr/bin/time -f '%e' -a -o times/seek.ffmpeg ffmpeg -hide_banner -loglevel error -nostdin -ss "$t" -i media/gop250.mp4 -frames:v 1 -f null -
  done
  local start
  start=$(median < times/seek.ffstart)
  sed -n 's/^seeks .*/tavlo   &/p' times/seek.tavlo
  awk -v s="$start" '/^[0-9]/ { printf "%.1f\n", ($1 - s) * 1000 }' times/seek.ffmpeg > times/seek.ffnet
  printf 'ffmpeg  seeks %d  median %.1f ms  mean %.1f ms  worst %.1f ms  (net of its start-up, %.0f ms)\n' \
    "$(wc -l < times/seek.ffnet)" "$(median < times/seek.ffnet)" \
    "$(awk '{ t += $1 } END { print t / NR }' times/seek.ffnet)" "$(sort -g times/seek.ffnet | tail -1)" \
    "$(awk -v s="$start" 'BEGIN { print s * 1000 }')"
  seek_work
}

# What an exact seek cannot leave out: every reference picture from the key
# frame at or before the target (or from where the decoder stood, when a
# forward seek decodes on) up to the target. Pictures are counted by index
# (time stamps of a constant-rate file); key frames and reference pictures
# come from ffmpeg's own decode with skip_frame nokey and noref. Prints the
# count for each seek and tavlo's time per reference picture, beside the
# single-thread decoding rate of the whole file.
seek_work() {
  ff -skip_frame nokey -i media/gop250.mp4 -f framecrc times/seek.keys
  ff -skip_frame noref -i media/gop250.mp4 -f framecrc times/seek.refs
  local one_ms
  one_ms=$( { /usr/bin/time -f '%e' ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -skip_frame noref \
              -i media/gop250.mp4 -f null - ; } 2>&1 | tail -1)
  awk -v one="$one_ms" -F', *' '
    FILENAME ~ /keys$/ && $1 !~ /^#/ { key[$3 + 0] = 1; next }
    FILENAME ~ /refs$/ && $1 !~ /^#/ { ref[$3 + 0] = 1; refs++; next }
    FILENAME ~ /tavlo$/ && /^seek [0-9]/ {
      split($0, w, /[ :]+/); t = int(w[2] * 30 + 0.5); ms = w[5] + 0
      for (k = t; k > 0 && !(k in key); k--) {}
      from = (cur >= k && cur <= t) ? cur : k
      n = 0; for (i = from; i <= t; i++) if (i in ref) n++
      counts[++c] = n; per[c] = n > 0 ? ms / n : 0; cur = t
    }
    function med(a, m,   i, j, x, s) {
      for (i = 1; i <= m; i++) s[i] = a[i]
      for (i = 2; i <= m; i++) { x = s[i]; for (j = i - 1; j > 0 && s[j] > x; j--) s[j + 1] = s[j]; s[j + 1] = x }
      return m % 2 ? s[(m + 1) / 2] : (s[m / 2] + s[m / 2 + 1]) / 2
    }
    END {
      most = 0; for (i = 1; i <= c; i++) if (counts[i] > most) most = counts[i]
      printf "work    reference pictures per seek: median %g, most %d; tavlo %.2f ms a reference picture (median); one thread decodes them at %.2f ms each\n", \
        med(counts, c), most, med(per, c), one * 1000 / refs
    }' times/seek.keys times/seek.refs times/seek.tavlo
}

# The four 1080p clips, 5 s of each, stepped through at 1280x720: the
# slowest step at each cut against the median step inside a clip, each of
# --runs processes.
run_cut() {
  need_seek_bench
  make_hd_sources
  log "== cut: $seek_bench cut 5 media/hd0.mp4 ... media/hd3.mp4, $runs runs"
  for ((r = 0; r < runs; r++)); do
    "$seek_bench" cut 5 media/hd0.mp4 media/hd1.mp4 media/hd2.mp4 media/hd3.mp4 | sed -n 's/^cuts /run '"$((r + 1))"': cuts /p; s/^steps inside clips: /run '"$((r + 1))"': inside /p; s/^six steps around a cut /run '"$((r + 1))"': six steps around a cut /p'
  done
}

# A long timeline rendered by --jobs 1, 2, 4 and 8: clips of 5 s of the
# four patterns end to end, with a 1 s gap every tenth clip, at 320x180
# (the pieces go to the temporary folder, about 2.6 GB for 20 minutes).
# Alternating runs; wall time and the speed-up over --jobs 1.
run_jobs() {
  make_video_sources
  local n=$((jobs_minutes * 60 / 5)) t=jobs.json j r
  awk -v n="$n" 'BEGIN {
      printf "{\"video\": {\"width\": 320, \"height\": 180, \"frame_rate\": 25, \"clips\": [\n"
      at = 0
      for (i = 0; i < n; i++) {
        if (i % 10 == 9) at += 1
        printf "  {\"path\": \"media/pattern%d.mp4\", \"start\": %d, \"end\": %d}%s\n", i % 4, at, at + 5, (i < n - 1 ? "," : "")
        at += 5
      }
      printf "]}}\n" }' > "$t"
  log "== jobs: $n clips, $jobs_minutes min; checking that every --jobs gives the same bytes"
  local want="" got
  for j in 1 2 4 8; do
    got=$("$tavlo" render "$t" -o - --format y4m -q --jobs "$j" | md5sum)
    [ -z "$want" ] && want=$got
    [ "$got" = "$want" ] || { echo "compare.sh: jobs: --jobs $j gives other bytes than --jobs 1" >&2; exit 1; }
    : > "times/jobs.$j"
  done
  log "== jobs: $runs runs of each, alternating"
  for ((r = 0; r < runs; r++)); do
    for j in 1 2 4 8; do
      /usr/bin/time -f '%e %U %S %M' -a -o "times/jobs.$j" "$tavlo" render "$t" -o - --format y4m -q --jobs "$j" > /dev/null
    done
  done
  # The same timeline to MP4 (x264 and AAC): the joined files must hold as
  # many pictures and samples as the single render.
  log "== jobs: the same to MP4, checking that every --jobs gives as many pictures and samples"
  local counts
  for j in 1 2 4 8; do
    "$tavlo" render "$t" -o "out/jobs.$j.mp4" -q --jobs "$j"
    got=$(ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 "out/jobs.$j.mp4" | sort | tr '\n' ' ')
    [ "$j" = 1 ] && counts=$got
    [ "$got" = "$counts" ] || { echo "compare.sh: jobs: --jobs $j to MP4 gives $got, --jobs 1 $counts" >&2; exit 1; }
    : > "times/jobsmp4.$j"
  done
  for ((r = 0; r < runs; r++)); do
    for j in 1 2 4 8; do
      /usr/bin/time -f '%e %U %S %M' -a -o "times/jobsmp4.$j" "$tavlo" render "$t" -o "out/jobs.$j.mp4" -q --jobs "$j"
    done
  done
  local base wall kind
  for kind in jobs jobsmp4; do
    base=$(awk '/^[0-9]/ { print $1 }' "times/$kind.1" | median)
    for j in 1 2 4 8; do
      wall=$(awk '/^[0-9]/ { print $1 }' "times/$kind.$j" | median)
      printf '%-10s %-7s %9.3f %9.3f %9.1f %9s %12s %12s %s\n' "$kind" "j$j" "$wall" \
        "$(awk '/^[0-9]/ { print $2 + $3 }' "times/$kind.$j" | median)" "$(awk '/^[0-9]/ { print $4 / 1024 }' "times/$kind.$j" | median)" \
        - "$(awk -v a="$wall" -v b="$base" 'BEGIN { printf "%.2f", a / b }')" - \
        "speed-up $(awk -v a="$wall" -v b="$base" 'BEGIN { printf "%.2f", b / a }')x over --jobs 1"
    done
  done
}

# ------------------------------------------------------------------ main

log "tavlo: $tavlo"
log "work: $work"
printf '%-10s %-7s %9s %9s %9s %9s %12s %12s\n' case tool "wall s" "cpu s" "peak MB" decoders "wall/tavlo" "cpu/tavlo"
IFS=, read -r -a chosen <<< "$cases"
for c in "${chosen[@]}"; do
  case "$c" in
    audio4|audio10|audio16)
      make_audio_sources
      write_audio_case "$c" "${c#audio}"
      run_case "$c" audio "tavlo ffmpeg sox" "$runs" ;;
    audio1000)
      make_audio_sources
      write_audio_case "$c" 1000
      # ffmpeg keeps all 1000 inputs open and mixes all of them for the
      # whole 180 s (each delayed input is silence until it starts): minutes.
      # Its checking run is the one timed, and sox (a process per input, all
      # at once) is left out.
      run_case "$c" audio "tavlo ffmpeg" 0 "1 run, to a file; sox left out (1000 processes at once)" ;;
    video4)
      make_video_sources
      write_video_case "$c"
      run_case "$c" video "tavlo ffmpeg" "$runs" ;;
    hd4|hd4mp4)
      make_hd_sources
      write_hd_case "$c"
      run_case "$c" "$([ "$c" = hd4mp4 ] && echo mp4 || echo video)" "tavlo ffmpeg-mt ffmpeg" "$runs" ;;
    tracks2)
      make_video_sources
      write_tracks_case "$c"
      run_case "$c" video "tavlo ffmpeg-mt ffmpeg" "$runs" ;;
    seek) run_seek ;;
    cut) run_cut ;;
    jobs) run_jobs ;;
    *) echo "compare.sh: unknown case $c" >&2; exit 2 ;;
  esac
done
