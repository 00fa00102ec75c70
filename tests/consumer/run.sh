#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds two hosts outside
# the tree twice, with find_package and with pkg-config: one of the six
# exports (C++), one of the composition's C interface (C99). Each must find
# exactly 8000 samples in a one-second WAV.
# Usage: run.sh BUILD_DIR
#   TAVLO_HOST_FLAGS  extra compile and link flags for the hosts (a sanitizer build's)
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
host_flags=${TAVLO_HOST_FLAGS:-}
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# One second of 8000 Hz mono 16-bit noise.
wav="$work/tone.wav"
{
  printf 'RIFF\xa4\x3e\x00\x00'   # 36 + 16000 bytes follow
  printf 'WAVEfmt '; printf '\x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00'
  printf 'data'; printf '\x80\x3e\x00\x00'
  head -c 16000 /dev/urandom
} > "$wav"
timeline="$work/tone.json"
printf '{"audio": {"clips": [{"path": "tone.wav", "start": 0}]}}\n' > "$timeline"

cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_FLAGS="$host_flags" -DCMAKE_C_FLAGS="$host_flags" -DCMAKE_EXE_LINKER_FLAGS="$host_flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
out=$("$work/cmake-build/host" "$wav")
[ "$out" = "samples 8000" ] || { echo "find_package host printed: $out" >&2; exit 1; }
out=$("$work/cmake-build/compose_host" "$timeline")
[ "$out" = "samples 8000" ] || { echo "find_package composition host printed: $out" >&2; exit 1; }

pcdir=$(dirname "$(find "$work/prefix" -name qorv-tavlo.pc | head -n1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs qorv-tavlo)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir qorv-tavlo)
# shellcheck disable=SC2086
c++ -std=c++17 $host_flags "$here/host.cpp" -o "$work/pc-host" $flags -Wl,-rpath,"$libdir"
out=$("$work/pc-host" "$wav")
[ "$out" = "samples 8000" ] || { echo "pkg-config host printed: $out" >&2; exit 1; }
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs qorv-tavlo-compose)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $host_flags "$here/compose_host.c" -o "$work/pc-compose-host" $flags \
   -Wl,-rpath,"$libdir"
out=$("$work/pc-compose-host" "$timeline")
[ "$out" = "samples 8000" ] || { echo "pkg-config composition host printed: $out" >&2; exit 1; }
echo "consumer: find_package and pkg-config hosts, of the exports and of the composition, found 8000 samples"
