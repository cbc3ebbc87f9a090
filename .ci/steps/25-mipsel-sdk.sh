#!/usr/bin/env bash
# The controller's build configured as an integrator with another SDK would:
# compilers by path, sysroot and emulator root given on the configure line
# (here Debian's toolchain, and the sysroot by another path). Builds the
# plug-in and runs its ELF checks only; the full suite runs in 20-mipsel.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
bash scripts/install-deps.sh native mipsel
build=build-sdk
sdk_root="$root/$build/sdk-sysroot"
cxx=/usr/bin/mipsel-linux-gnu-g++-12
mkdir -p "$build"
ln -sfn ../build-sysroot/mipsel-linux-gnu "$sdk_root"

cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchains/mipsel-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKPX_WITH_SERIAL=OFF -DKPX_TARGET_TRIPLET=mipsel-linux-gnu \
  -DCMAKE_C_COMPILER=/usr/bin/mipsel-linux-gnu-gcc-12 -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_SYSROOT="$sdk_root" -DKPX_QEMU_LD_PREFIX="$sdk_root"
cmake --build "$build" --target kpx7040_r4 agent_framework
ctest --test-dir "$build" -R '^elf\.' --output-on-failure --no-tests=error

grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$cxx\$" "$build/CMakeCache.txt" ||
  { echo "FAIL: $build does not compile with $cxx" >&2; exit 1; }
bash scripts/check-mipsel-sysroot.sh "$sdk_root" "$build"
