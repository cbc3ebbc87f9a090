#!/usr/bin/env bash
# Checks a built desk tools package: its control fields, that it holds
# site-agent and unit-sim (their manual pages, guide, examples, licence and
# changelog) at their places, that site-agent's default plug-in is the packaged one, that its Depends
# name a package for every library the programs need and no other, and that
# the programs are the target's with only those needs (tests/vc/check_tools_elf.sh).
# Usage: packaging/check-tools-deb.sh PACKAGE.deb ARCH [PLUGIN_DIR]
#   e.g. packaging/check-tools-deb.sh build-pkg/kpx7040-r4-tools_1.0.0_mipsel.deb mipsel
#   PLUGIN_DIR, where the plug-in's package installs it, defaults to /usr/lib/site-agent/plugins
set -euo pipefail
deb="$1"
arch="$2"
plugin_dir="${3:-/usr/lib/site-agent/plugins}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[ "$(dpkg-deb -f "$deb" Package)" = "kpx7040-r4-tools" ] || fail "package name is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is $(dpkg-deb -f "$deb" Architecture), not $arch"

mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
doc=./usr/share/doc/kpx7040-r4-tools
mapfile -t expected < <(printf '%s\n' ./usr/bin/site-agent ./usr/bin/unit-sim \
  ./usr/share/man/man1/site-agent.1.gz ./usr/share/man/man1/unit-sim.1.gz \
  $doc/bench-agent.md $doc/copyright $doc/changelog.gz \
  $doc/examples/site.json $doc/examples/site-usb.json | sort)
[ "${files[*]}" = "${expected[*]}" ] || fail "package files are '${files[*]}', not '${expected[*]}'"

# The package that brings each library a program may need.
declare -A package_of=([libc.so.6]=libc6 [libm.so.6]=libc6 [libstdc++.so.6]=libstdc++6
  [libgcc_s.so.1]=libgcc-s1 [libmodbus.so.5]=libmodbus5 [libsqlite3.so.0]=libsqlite3-0
  [libjsoncpp.so.25]=libjsoncpp25)
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
case "$arch" in
  mipsel) export EXPECT_CLASS=ELF32 EXPECT_MACHINE=MIPS READELF=mipsel-linux-gnu-readelf NM=mipsel-linux-gnu-nm ;;
  amd64) export EXPECT_CLASS=ELF64 EXPECT_MACHINE=X86-64 READELF=readelf NM=nm ;;
esac
wanted=()
for program in site-agent unit-sim; do
  file="$unpacked/usr/bin/$program"
  [ -f "$file" ] || continue
  bash "$here/../tests/vc/check_tools_elf.sh" "$file" >/dev/null || fail "$program fails the ELF checks (tests/vc/check_tools_elf.sh)"
  while read -r library; do
    package="${package_of[$library]:-}"
    if [ -z "$package" ]; then
      fail "$program needs $library, which no known package brings"
    else
      wanted+=("$package")
    fi
  done < <("$READELF" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
done
# Without --plugin, site-agent loads the plug-in where kpx7040-r4 installs it.
if [ -f "$unpacked/usr/bin/site-agent" ] &&
   ! strings -n 8 "$unpacked/usr/bin/site-agent" | grep -xF "$plugin_dir/kpx7040_r4.so" >/dev/null; then
  fail "site-agent does not load $plugin_dir/kpx7040_r4.so without --plugin" \
       "(built for another install prefix than /usr?)"
fi
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)
[ "${depends[*]}" = "${wanted[*]}" ] ||
  fail "Depends names '${depends[*]}'; the programs need '${wanted[*]}'"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: $deb ($arch, site-agent and unit-sim; Depends ${depends[*]})"
