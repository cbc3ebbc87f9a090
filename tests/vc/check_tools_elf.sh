#!/usr/bin/env bash
# What a desk tool (site-agent, unit-sim) built for the controller needs there:
# its ELF class and machine, NEEDED entries only among the libraries its
# package depends on (packaging/desk-tools.cmake), no search path, and symbol
# versions within tests/vc/tools_symbol_version_ceilings.txt.
# Usage: check_tools_elf.sh PROGRAM
# Environment: READELF, NM (the target's tools), EXPECT_CLASS, EXPECT_MACHINE.
set -euo pipefail
program="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readelf="${READELF:-readelf}"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

header="$("$readelf" -h "$program")"
class="$(awk '/Class:/ { print $2 }' <<<"$header")"
machine="$(sed -n 's/^ *Machine: *//p' <<<"$header")"
type="$(awk '/Type:/ { print $2 }' <<<"$header")"
echo "$program: $class, $machine, $type"
[ "$class" = "${EXPECT_CLASS:-ELF32}" ] || fail "class $class, not ${EXPECT_CLASS:-ELF32}"
[[ "$machine" == *"${EXPECT_MACHINE:-MIPS}"* ]] || fail "machine $machine, not ${EXPECT_MACHINE:-MIPS}"
[ "$type" = DYN ] || [ "$type" = EXEC ] || fail "type $type is no program"

# The libraries of the package's Depends (libc6, libstdc++6, libgcc-s1,
# libmodbus5, libsqlite3-0, libjsoncpp25).
allowed=" libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 libmodbus.so.5 libsqlite3.so.0 libjsoncpp.so.25 "
mapfile -t needed < <("$readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
echo "NEEDED: ${needed[*]:-<none>}"
for entry in "${needed[@]}"; do
  [[ "$allowed" == *" $entry "* ]] || fail "NEEDED $entry is in no package the tools depend on"
done
for required in libc.so.6 libmodbus.so.5; do
  [[ " ${needed[*]} " == *" $required "* ]] || fail "NEEDED lacks $required"
done
rpath="$("$readelf" -d "$program" | grep -E '\((RPATH|RUNPATH)\)' || true)"
[ -z "$rpath" ] || fail "carries a search path: $rpath"

bash "$here/../elf/check_symbol_versions.sh" "$program" "$here/tools_symbol_version_ceilings.txt" ||
  fail "symbol versions above the tools' ceilings"

if [ "$failures" -ne 0 ]; then exit 1; fi
