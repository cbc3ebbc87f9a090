#!/usr/bin/env bash
# The controller's build: the mipsel cross toolchain and binutils, the target's
# libraries from Debian multiarch, qemu-user to run the tests, and GoogleTest's
# sources (compiled for the target). Runs as root (scripts/install-deps.sh mipsel).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

host_packages=(g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user googletest)
target_packages=(libc6:mipsel libstdc++6:mipsel libjsoncpp-dev:mipsel)

all=("${host_packages[@]}" "${target_packages[@]}")
missing=0
for package in "${all[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' || missing=1
done
if [ "$missing" -eq 0 ]; then exit 0; fi

if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
  dpkg --add-architecture mipsel
fi
apt-get update -q
apt_install=(apt-get install -y -q --no-install-recommends)
# Debian 12: the target's C library goes in on its own first; asked for together
# with libstdc++6:mipsel, apt cannot settle the multiarch set.
"${apt_install[@]}" libc6:mipsel
"${apt_install[@]}" libstdc++6:mipsel libjsoncpp-dev:mipsel
"${apt_install[@]}" "${host_packages[@]}"
