#!/usr/bin/env bash
# The ABI test of the 32-bit Windows DLL, in one command. It cross-builds
# Qorv_Tavlo.dll, the fake platform DLLs and a 32-bit host with MinGW-w64,
# checks the DLL's export and import tables, runs the host under wine (it
# reaches the DLL through ordinals, slot indexes and byte offsets only), and
# compares its transcript line for line with the same host built natively
# against the public header. Exits non-zero on any failure.
# Usage: tests/abi/run.sh [build-dir]   (default: build-abi in the source tree)
# Needs g++-mingw-w64-i686 and wine32:i386 (tests/abi/install-deps.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-abi}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

for tool in i686-w64-mingw32-g++ i686-w64-mingw32-objdump wine cmake; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing; run tests/abi/install-deps.sh" >&2; exit 2; }
done
step() { printf '== %s\n' "$*"; }

step "cross build for 32-bit Windows"
cmake -S "$here" -B "$build/win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLO_WERROR=ON >/dev/null
cmake --build "$build/win32" -j "$jobs" >/dev/null
step "native reference build"
cmake -S "$here" -B "$build/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLO_WERROR=ON >/dev/null
cmake --build "$build/native" -j "$jobs" >/dev/null

step "tables of Qorv_Tavlo.dll"
"$here/check_tables.sh" "$build/win32/bin/Qorv_Tavlo.dll"

step "reference run (native)"
"$build/native/bin/tavlo_abi_reference" "$build/reference.txt"

step "host run under wine"
# A throw-away prefix, no display, no console noise, no Mono or Gecko prompts.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/tavlo-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wine wineboot --init >/dev/null 2>&1 || true  # makes the prefix now, quietly
rm -f "$build/win32/bin/transcript.txt"
(cd "$build/win32/bin" && wine tavlo_abi_host.exe transcript.txt)
step "a host linked against the import library, under wine"
(cd "$build/win32/bin" && wine tavlo_abi_linked.exe)

step "transcripts"
if ! diff -u "$build/reference.txt" "$build/win32/bin/transcript.txt"; then
  echo "run.sh: the Windows run differs from the Linux reference" >&2
  exit 1
fi
echo "$(wc -l <"$build/reference.txt") transcript lines agree"
echo "ABI test passed"
