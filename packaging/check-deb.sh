#!/usr/bin/env bash
# Checks a built plug-in package: its control fields, that it holds the plug-in
# alone at the agent's plug-in directory, and that the library is the target's.
# Usage: packaging/check-deb.sh PACKAGE.deb ARCH PLUGIN_DIR
#   e.g. packaging/check-deb.sh build-pkg/kpx7040-r4_1.0.0_mipsel.deb mipsel /usr/lib/site-agent/plugins
set -euo pipefail
deb="$1"
arch="$2"
plugin_dir="$3"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[ "$(dpkg-deb -f "$deb" Package)" = "kpx7040-r4" ] || fail "package name is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is $(dpkg-deb -f "$deb" Architecture), not $arch"
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libc6 libstdc++6 libgcc-s1; do
  [[ ", $depends" == *", $needed"* ]] || fail "Depends lacks $needed: $depends"
done

mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }')
[ "${#files[@]}" -eq 1 ] && [ "${files[0]}" = ".$plugin_dir/kpx7040_r4.so" ] ||
  fail "package files are '${files[*]}', not .$plugin_dir/kpx7040_r4.so alone"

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
  elf_check="$(dirname "${BASH_SOURCE[0]}")/../tests/elf/check_plugin_elf.sh"
  for check in architecture soname entry_exported; do
    READELF=readelf bash "$elf_check" "$check" "$library" >/dev/null || fail "the library fails $check"
  done
fi

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: $deb ($arch, $plugin_dir/kpx7040_r4.so)"
