#!/usr/bin/env bash
# Builds the fuzz targets with clang (-fsanitize=fuzzer,address,undefined) in
# their own build directory and runs each for SECONDS seconds, starting from
# its committed corpus. Fails when any target finds a crash, a leak, an
# undefined behaviour, a timeout or an out-of-memory; the input that
# triggered it is left under BUILD/findings/TARGET/.
#
# Usage: tests/fuzz/run.sh SECONDS [TARGET...]
#   SECONDS           per target; "ci" gives each target its CI time (below)
#   TAVLO_FUZZ_BUILD  build directory (default: build-fuzz, in the repository)
#   TAVLO_FUZZ_JOBS   fuzzing processes per target (libFuzzer's -fork; default 1)
#   CLANG_SUFFIX      suffix of clang and clang++ (default: -14 when present)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:?usage: tests/fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
. tests/fuzz/targets.sh
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
fuzz_build build-fuzz

# CI's seconds per target: with 4 processes each reaches over 10^5
# executions (the media fuzzer, which writes and opens a file per input, is
# the slowest).
declare -A ci_seconds=([media_fuzzer]=270 [api_fuzzer]=120 [timeline_file_fuzzer]=45 [otio_fuzzer]=45)
jobs=${TAVLO_FUZZ_JOBS:-1}

summary="$build/summary.txt"
: > "$summary"
failed=0
for target in "${targets[@]}"; do
    exe="$build/$target"
    if [ ! -x "$exe" ]; then
        echo "$target: not built" | tee -a "$summary"
        failed=1
        continue
    fi
    corpus="$root/tests/fuzz/corpus/$target"
    work="$build/work/$target"
    findings="$build/findings/$target"
    rm -rf "$findings"
    mkdir -p "$work" "$findings"
    time_s=$seconds
    [ "$seconds" != ci ] || time_s=${ci_seconds[$target]:-60}
    fuzz_args "$target" "$findings"
    args+=(-max_total_time="$time_s")
    # Several processes: a finding of any kind still ends the run and fails it.
    [ "$jobs" -le 1 ] || args+=(-fork="$jobs" -ignore_crashes=0 -ignore_ooms=0 -ignore_timeouts=0)
    log="$build/$target.log"
    # New inputs go to the work directory; the committed corpus is only read.
    set +e
    "$exe" "${args[@]}" "$work" "$corpus" > "$log" 2>&1
    rc=$?
    set -e
    runs=$(fuzz_runs "$log")
    # libFuzzer also keeps inputs that ran slowly (slow-unit-*): reported, not failed.
    found=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
    slow=$(find "$findings" -type f -name 'slow-unit-*' | wc -l)
    if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
        echo "$target: FAILED after ${runs:-?} executions ($found finding(s) in $findings; log $log)" | tee -a "$summary"
        grep -m 20 -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" >&2 || true
        failed=1
    else
        note=""
        [ "$slow" -eq 0 ] || note=" ($slow slow input(s) kept in $findings)"
        per_minute=$(( ${runs:-0} * 60 / time_s ))
        echo "$target: ${runs:-?} executions in ${time_s} s ($jobs process(es); $per_minute a minute), no finding$note" |
            tee -a "$summary"
    fi
done
exit $failed
