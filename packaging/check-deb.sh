#!/usr/bin/env bash
# Checks a built plug-in package: its control fields (Depends exactly what the
# recorded symbol-version ceilings make of it, and a package for every run-time
# library the plug-in needs), that it holds the plug-in at the agent's plug-in
# directory and else only its licence, changelog and checker's override, and that the library is the target's; for the controller
# (mipsel), also its symbol versions against the ceilings.
# Usage: packaging/check-deb.sh PACKAGE.deb ARCH PLUGIN_DIR [CEILINGS]
#   e.g. packaging/check-deb.sh build-pkg/kpx7040-r4_1.0.0_mipsel.deb mipsel /usr/lib/site-agent/plugins
#   CEILINGS defaults to tests/elf/symbol_version_ceilings.txt (the default build's)
#   STRING_ABI (environment): the library's string ABI, cxx11 (default) or old
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  sed -n '/^# Usage:/,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
deb="$1"
arch="$2"
plugin_dir="$3"
ceilings="${4:-$root/tests/elf/symbol_version_ceilings.txt}"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
[ -f "$deb" ] || { echo "check-deb: no package $deb" >&2; exit 1; }
[ -f "$ceilings" ] || { echo "check-deb: no ceilings file $ceilings" >&2; exit 1; }

# The Depends the ceilings make: per PACKAGE column (alternatives split by "|"),
# in the order of their first line, the highest FROM of its lines.
expected_depends() {
  local -A from=()
  local -a order=() relations=() alternatives=() names=()
  local family newest package version name
  while read -r family newest package version; do
    [ -n "$version" ] || continue
    if [ -z "${from[$package]:-}" ]; then
      order+=("$package")
      from[$package]="$version"
    else
      from[$package]="$(printf '%s\n' "${from[$package]}" "$version" | sort -V | tail -n1)"
    fi
  done < <(sed 's/#.*//' "$ceilings")
  for package in "${order[@]}"; do
    alternatives=()
    IFS='|' read -ra names <<<"$package"
    for name in "${names[@]}"; do alternatives+=("$name (>= ${from[$package]})"); done
    relations+=("$(printf '%s | ' "${alternatives[@]}" | sed 's/ | $//')")
  done
  printf '%s, ' "${relations[@]}" | sed 's/, $//'
}

[ "$(dpkg-deb -f "$deb" Package)" = "kpx7040-r4" ] || fail "package name is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is $(dpkg-deb -f "$deb" Architecture), not $arch"
depends="$(dpkg-deb -f "$deb" Depends)"
wanted="$(expected_depends)"
echo "Depends: $depends"
[ -n "$wanted" ] || fail "no dependencies read from $ceilings"
[ "$depends" = "$wanted" ] || fail "Depends is '$depends', not '$wanted' (from $ceilings)"

# The library, and what Debian wants beside it: the licence, the changelog, and
# the checker's override with its reason (mipsel).
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
# (The override is the MIPS library's alone: see packaging/debian/.)
override=()
case "$arch" in mips*) override=(./usr/share/lintian/overrides/kpx7040-r4) ;; esac
mapfile -t expected < <(printf '%s\n' ".$plugin_dir/kpx7040_r4.so" ./usr/share/doc/kpx7040-r4/copyright \
  ./usr/share/doc/kpx7040-r4/changelog.gz "${override[@]}" | sort)
[ "${files[*]}" = "${expected[*]}" ] ||
  fail "package files are '${files[*]}', not '${expected[*]}'"

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
library="$unpacked$plugin_dir/kpx7040_r4.so"
if [ -f "$library" ]; then
  # The same checks as the build's own library gets.
  case "$arch" in
    mipsel) export EXPECT_CLASS=ELF32 EXPECT_MACHINE=MIPS NM=mipsel-linux-gnu-nm ;;
    amd64) export EXPECT_CLASS=ELF64 EXPECT_MACHINE=X86-64 NM=nm ;;
  esac
  elf_check="$root/tests/elf/check_plugin_elf.sh"
  for check in architecture soname entry_exported; do
    READELF=readelf bash "$elf_check" "$check" "$library" >/dev/null || fail "the library fails $check"
  done

  # Every run-time library the plug-in needs comes with a package it depends on.
  declare -A package_of=([libc.so.6]=libc6 [libm.so.6]=libc6 [libstdc++.so.6]=libstdc++6
                         [libgcc_s.so.1]=libgcc-s1)
  depended_on="$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')"
  while read -r needed; do
    package="${package_of[$needed]:-}"
    if [ -z "$package" ]; then
      fail "the library needs $needed, which no dependency provides"
    elif ! grep -qxF "$package" <<<"$depended_on"; then
      fail "the library needs $needed, but Depends names no $package"
    fi
  done < <(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')

  # The ceilings are the controller's: the packaged library must keep to them.
  if [ "$arch" = mipsel ]; then
    READELF=readelf bash "$root/tests/elf/check_symbol_versions.sh" "$library" "$ceilings" ||
      fail "the packaged library needs symbol versions above $ceilings"
  fi
fi

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: $deb ($arch, $plugin_dir/kpx7040_r4.so; Depends: $depends)"
