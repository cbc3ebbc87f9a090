#!/usr/bin/env bash
# The controller's build: the mipsel cross toolchain (which carries the
# target's C and C++ run-time under /usr/mipsel-linux-gnu), qemu-user to run the
# tests, GoogleTest's sources (compiled for the target), and a sysroot of the
# build's own with the target's other libraries, unpacked from Debian's mipsel
# packages without installing them. Nothing is installed for mipsel, so the
# host's and the target's package versions never have to match.
# Runs as root (scripts/install-deps.sh mipsel); idempotent.
# The sysroot: build-sysroot/mipsel-linux-gnu in the source tree (the toolchain
# file's default); build-sysroot/apt holds its package lists and downloads.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
sysroot="$root/build-sysroot/mipsel-linux-gnu"
aptdir="$root/build-sysroot/apt"
toolchain_root=/usr/mipsel-linux-gnu

host_packages=(g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user googletest)
# JsonCpp (the test hosts link it; the ELF checks read it), Boost's headers;
# libmodbus and SQLite for the desk tools (site-agent, unit-sim) on the target.
target_packages=(libjsoncpp25 libjsoncpp-dev libboost1.74-dev
  libmodbus5 libmodbus-dev libsqlite3-0 libsqlite3-dev)

missing=()
for package in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ "${#missing[@]}" -ne 0 ]; then
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

stamp="$sysroot/.packages"
if [ -f "$stamp" ] && [ "$(cut -d' ' -f1 "$stamp")" = "$(printf '%s\n' "${target_packages[@]}")" ] &&
   [ -e "$sysroot/lib/ld.so.1" ]; then
  exit 0
fi

# apt with a state of its own: mipsel package lists from the host's sources, an
# empty package database, its own download cache. The host's dpkg and apt
# state stay as they are (no foreign architecture is added).
mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/debs"
: >"$aptdir/status"
apt_target=(apt-get -q
  -o "Dir::State=$aptdir" -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::State::status=$aptdir/status" -o "Dir::Cache=$aptdir/cache"
  -o APT::Architecture=mipsel -o APT::Architectures::=mipsel
  -o Acquire::Languages=none -o APT::Sandbox::User=root)
"${apt_target[@]}" update
rm -f "$aptdir/debs"/*.deb
(cd "$aptdir/debs" && "${apt_target[@]}" download "${target_packages[@]}")

staging="$sysroot.new"
rm -rf "$staging"
mkdir -p "$staging"
for package in "${target_packages[@]}"; do
  deb="$(ls "$aptdir/debs/${package}_"*.deb)"
  arch="$(dpkg-deb -f "$deb" Architecture)"
  if [ "$arch" != mipsel ] && [ "$arch" != all ]; then
    echo "mipsel.sh: $deb is for $arch" >&2
    exit 1
  fi
  dpkg-deb -x "$deb" "$staging"
  dpkg-deb --show --showformat='${Package} ${Version}\n' "$deb" >>"$staging/.packages.new"
done
# The emulator's root needs the loader and the C and C++ run-time at /lib:
# the cross toolchain's own copies.
if [ -e "$staging/lib" ]; then
  echo "mipsel.sh: a package brought /lib; the toolchain's run-time goes there" >&2
  exit 1
fi
ln -s "$toolchain_root/lib" "$staging/lib"
mv "$staging/.packages.new" "$staging/.packages"
rm -rf "$sysroot"
mv "$staging" "$sysroot"
echo "mipsel sysroot: $sysroot"
cat "$sysroot/.packages"
