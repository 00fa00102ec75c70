#!/usr/bin/env bash
# Installs what tests/abi/run.sh needs, if anything is missing: the MinGW-w64
# cross compiler for 32-bit Windows and Debian's 32-bit wine (which needs the
# i386 architecture). Idempotent and quiet; uses sudo when not run as root.
set -euo pipefail

packages=(cmake g++ make g++-mingw-w64-i686 wine wine32:i386)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
