#!/usr/bin/env bash
# Prints sizeof(KPX7040_R4) for the controller: cross-compiles bench/mips_sizeof.cpp
# for mipsel and runs it under qemu-mipsel. Needs g++-mipsel-linux-gnu and qemu-user.
# Usage: bench/mips_sizeof.sh WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:?usage: mips_sizeof.sh WORK_DIR}"
mkdir -p "$work/include"
# The cross compiler does not search the build machine's /usr/include; give it
# the two header-only libraries the device's headers use, and nothing else.
ln -sfn /usr/include/boost "$work/include/boost"
ln -sfn /usr/include/jsoncpp/json "$work/include/json"
mipsel-linux-gnu-g++ -std=c++17 -O2 -Wall -Wextra -Werror \
  -I "$root/host" -I "$root/framework" -I "$root/device" -isystem "$work/include" \
  "$root/bench/mips_sizeof.cpp" -o "$work/mips_sizeof"
qemu-mipsel -L /usr/mipsel-linux-gnu "$work/mips_sizeof"
