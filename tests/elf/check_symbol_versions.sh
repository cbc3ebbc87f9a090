#!/usr/bin/env bash
# The symbol versions the built plug-in requires of the C library, the C++
# library and its ABI, and the unwinder, against the recorded ceilings; and
# that it uses the agent's string ABI (check_plugin_elf.sh string_abi).
# Usage: check_symbol_versions.sh PLUGIN.so CEILINGS
# Environment: READELF, NM (the target's tools); STRING_ABI: cxx11 (default) or old.
# Prints what it found and exits 1 naming every version above its ceiling.
set -euo pipefail
lib="$1"
ceilings="$2"
readelf="${READELF:-readelf}"
nm="${NM:-nm}"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# "FILE FAMILY VERSION" for each version the library needs (.gnu.version_r).
needs="$("$readelf" -V -W "$lib" | awk '
  /^Version needs section/ { inside = 1; next }
  /^Version .*section/ { inside = 0 }
  inside && /File:/ { file = $5 }
  inside && /Name:/ { name = $3; sub(/_/, " ", name); print file, name }')"
[ -n "$needs" ] || fail "the library references no symbol versions"

while read -r file; do
  echo "$file: $(awk -v f="$file" '$1 == f { print $2 "_" $3 }' <<<"$needs" | sort -V | paste -sd' ')"
done < <(awk '{ print $1 }' <<<"$needs" | sort -u)

# FAMILY NEWEST PACKAGE FROM: the package columns are packaging's (check-deb.sh).
declare -A ceiling
while read -r family version package from extra; do
  [ -n "$family" ] || continue
  if [ -z "$from" ] || [ -n "$extra" ] || ! [[ "$version" =~ ^[0-9.]+$ ]]; then
    fail "$ceilings: '$family $version $package $from $extra' is not FAMILY NEWEST PACKAGE FROM"
  fi
  ceiling[$family]="$version"
done < <(sed 's/#.*//' "$ceilings")

while read -r family; do
  newest="$(awk -v f="$family" '$2 == f { print $3 }' <<<"$needs" | sort -V | tail -n1)"
  limit="${ceiling[$family]:-}"
  echo "newest ${family}_$newest (ceiling: ${limit:-none})"
  if [ -z "$limit" ]; then
    fail "${family}_$newest: the family has no ceiling in $ceilings"
  elif [ "$(printf '%s\n' "$limit" "$newest" | sort -V | tail -n1)" != "$limit" ]; then
    fail "${family}_$newest is above the ceiling ${family}_$limit ($ceilings)"
  fi
done < <(awk '{ print $2 }' <<<"$needs" | sort -u)

# And the string ABI the agent was built with (STRING_ABI).
bash "$(dirname "${BASH_SOURCE[0]}")/check_plugin_elf.sh" string_abi "$lib" ||
  fail "the library's std::string is not the ${STRING_ABI:-cxx11} ABI"

if [ "$failures" -ne 0 ]; then exit 1; fi
