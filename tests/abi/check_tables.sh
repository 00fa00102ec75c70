#!/usr/bin/env bash
# Checks the tables of Qorv_Tavlo.dll as objdump shows them: exactly the six
# exports under their undecorated names at ordinals 1, 2, 3, 10, 11, 12 (2 and
# 11 one entry, nothing at 4 to 9), imports from Windows' own DLLs and the
# maker's three libraries only, and those three by ordinal only.
# Usage: tests/abi/check_tables.sh path/to/Qorv_Tavlo.dll
set -euo pipefail
dll="$1"
objdump="${OBJDUMP:-i686-w64-mingw32-objdump}"
dump="$("$objdump" -p "$dll")"
failures=0
fail() { echo "check_tables: $*" >&2; failures=$((failures + 1)); }

grep -q 'file format pei-i386' <<<"$dump" || fail "not a 32-bit x86 PE file"
sed -n '/^Characteristics/,/^$/p' <<<"$dump" | grep -qx $'\tDLL' || fail "not a DLL"

# ---- exports: "ordinal rva" per entry of the address table, "ordinal name" per name.
base="$(awk '/^Ordinal Base/ {print $3; exit}' <<<"$dump")"
[ "$base" = "1" ] || fail "ordinal base is '$base', not 1"
addresses="$(awk '
  /^Export Address Table -- Ordinal Base/ {on = 1; next}
  on && /^[[:space:]]*$/ {on = 0}
  on && /RVA/ {line = $0; gsub(/[][+]/, " ", line); split(line, f, " "); print f[3], f[4], f[5]}' <<<"$dump")"
names="$(awk -v base="$base" '
  /^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
  on && /^[[:space:]]*$/ {on = 0}
  on {line = $0; gsub(/[][]/, " ", line); split(line, f, " "); print f[1] + base, f[2]}' <<<"$dump" | sort -n)"
want_names=$'1 TLAudioCreate\n2 TLAudioDestroy\n3 TLAddAudioSource\n10 TLVideoCreate\n11 TLVideoDestroy\n12 TLAddVideoSource'
[ "$names" = "$want_names" ] || fail "export names differ:"$'\n'"$names"$'\nwanted:\n'"$want_names"
ordinals="$(awk '{print $1}' <<<"$addresses" | sort -n | tr '\n' ' ')"
[ "$ordinals" = "1 2 3 10 11 12 " ] || fail "export ordinals are '$ordinals', not '1 2 3 10 11 12'"
grep -q 'Forwarder' <<<"$addresses" && fail "an export is a forwarder"
rva_of() { awk -v o="$1" '$1 == o {print $2}' <<<"$addresses"; }
[ -n "$(rva_of 2)" ] && [ "$(rva_of 2)" = "$(rva_of 11)" ] || fail "ordinals 2 and 11 are not one entry"
[ "$(rva_of 1)" != "$(rva_of 10)" ] || fail "ordinals 1 and 10 share an entry"

# ---- imports: "dll first-column name" per member line.
members="$(awk '
  /^[[:space:]]DLL Name:/ {dll = $3; next}
  /Hint\/Ord Member-Name/ {on = 1; next}
  on && /^[[:space:]]*$/ {on = 0}
  on {print dll, $1, $2, $3}' <<<"$dump")"
dlls="$(awk '/^[[:space:]]DLL Name:/ {print $3}' <<<"$dump" | sort -u)"
system='^(kernel32|msvcrt|ntdll|user32|advapi32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
declare -A allowed=(
  [Qorv_DecMgr.dll]=" 1 2 10 11 20 21 "
  [Qorv_DataProcess.dll]=" 1 2 3 4 5 6 7 8 9 13 14 15 50 51 52 "
  [Qorv_Log.dll]=" 1 2 "
)
for d in $dlls; do
  if [ -n "${allowed[$d]:-}" ]; then
    while read -r _ vma ordinal name; do
      [[ "$vma" =~ ^8000[0-9a-f]{4}$ && "$name" == "<none>" ]] || fail "$d: import '$vma $ordinal $name' is not by ordinal"
      [[ "${allowed[$d]}" == *" $ordinal "* ]] || fail "$d: ordinal $ordinal is not one of the seam's"
    done < <(awk -v d="$d" '$1 == d' <<<"$members")
    echo "imports $d by ordinal: $(awk -v d="$d" '$1 == d {print $3}' <<<"$members" | sort -n | tr '\n' ' ')"
  elif ! tr 'A-Z' 'a-z' <<<"$d" | grep -Eq "$system"; then
    fail "imports $d, which is neither Windows' own nor one of the maker's libraries"
  fi
done
echo "imports besides the maker's libraries: $(grep -v '^Qorv_' <<<"$dlls" | tr '\n' ' ')"
echo "exports: $(tr '\n' ',' <<<"$names" | sed 's/,$//; s/,/, /g')"

if [ "$failures" -ne 0 ]; then
  echo "check_tables: $failures problem(s) in $dll" >&2
  exit 1
fi
echo "tables of $(basename "$dll"): OK"
