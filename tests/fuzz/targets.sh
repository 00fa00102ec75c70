# Sourced by tests/fuzz/run.sh and scripts/fuzz-long (from the top of the
# tree): the targets, their limits, and the build of the libFuzzer
# executables with clang in their own directory.
#   TAVLO_FUZZ_BUILD  build directory (default: $default_build, in the repository)
#   CLANG_SUFFIX      suffix of clang and clang++ (default: -14 when present)

all_targets=(media_fuzzer api_fuzzer timeline_file_fuzzer otio_fuzzer)

# Per target: the longest input (media: 16 KB, the largest seed is 9 KB; a
# longer file costs more to open and decode, not more paths) and the
# per-input time limit (seconds).
declare -A max_len=([media_fuzzer]=16384 [api_fuzzer]=4096 [timeline_file_fuzzer]=16384 [otio_fuzzer]=16384)
declare -A per_input=([media_fuzzer]=30 [api_fuzzer]=30 [timeline_file_fuzzer]=10 [otio_fuzzer]=10)
# CI's memory limit for each fuzzing process.
rss_limit_mb=2560

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# fuzz_build DEFAULT_DIR: sets $build and builds every target there.
fuzz_build() {
    build=${TAVLO_FUZZ_BUILD:-$1}
    case "$build" in /*) ;; *) build="$root/$build" ;; esac
    local suffix=${CLANG_SUFFIX-}
    if [ -z "${CLANG_SUFFIX+set}" ] && command -v clang++-14 >/dev/null; then suffix=-14; fi
    cmake -S tests/fuzz -B "$build" -DCMAKE_C_COMPILER="clang$suffix" -DCMAKE_CXX_COMPILER="clang++$suffix" \
          -DCMAKE_BUILD_TYPE= >/dev/null
    cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" -- --no-print-directory >/dev/null
}

# fuzz_args TARGET FINDINGS_DIR: the libFuzzer options every run shares.
fuzz_args() {
    args=(-timeout="${per_input[$1]:-10}" -rss_limit_mb="$rss_limit_mb"
          -max_len="${max_len[$1]:-4096}" -print_final_stats=1 -artifact_prefix="$2/")
    [ -f "$root/tests/fuzz/$1.dict" ] && args+=(-dict="$root/tests/fuzz/$1.dict")
    return 0
}

# fuzz_runs LOG: the executions a run's log reports (with -fork the
# parent's last "#N:" line counts every process's executions).
fuzz_runs() {
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -1)
    [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$1" | tail -1)
    echo "${runs:-0}"
}
