#!/usr/bin/env bash
# Checks that the controller's build stands on its own sysroot: no package is
# installed for mipsel on this machine (so the host's C library version never
# has to match the target's), and each configured build dir compiles, links,
# finds its libraries and runs its tests from that sysroot.
# Usage: scripts/check-mipsel-sysroot.sh SYSROOT BUILD_DIR...
set -euo pipefail
sysroot="$(cd "${1:?usage: check-mipsel-sysroot.sh SYSROOT BUILD_DIR...}" && pwd)"
shift
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

installed="$(dpkg --get-selections | awk '$1 ~ /:mipsel$/ { print $1 }')"
[ -z "$installed" ] || fail "packages installed for mipsel: $(echo $installed)"
echo "mipsel packages installed: ${installed:-none}; sysroot: $sysroot"

cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
for build in "$@"; do
  [ "$(cached "$build" CMAKE_SYSROOT)" = "$sysroot" ] ||
    fail "$build: CMAKE_SYSROOT is '$(cached "$build" CMAKE_SYSROOT)'"
  [ "$(cached "$build" KPX_QEMU_LD_PREFIX)" = "$sysroot" ] ||
    fail "$build: the emulator's root is '$(cached "$build" KPX_QEMU_LD_PREFIX)'"
  # With the earlier string ABI the build compiles JsonCpp itself, for the target.
  if [ "$(cached "$build" KPX_CXX11_STRING_ABI)" != OFF ]; then
    jsoncpp="$(cached "$build" KPX_JSONCPP_LIBRARY)"
    [[ "$jsoncpp" == "$sysroot/"* ]] || fail "$build: JsonCpp is '$jsoncpp', not the sysroot's"
  fi
  grep -q -- "--sysroot=$sysroot " "$build/CMakeFiles/rules.ninja" ||
    fail "$build: the compiler is not given --sysroot=$sysroot"
done

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: the mipsel build uses $sysroot alone (${*})"
