#!/usr/bin/env bash
# The plug-in for an agent built with the pre-C++11 std::string, as C++11
# (presets native-old-abi, mipsel-old-abi): natively, the plug-in's suites and
# the stand-in agent's (built the same way, loading it); for the controller, the
# plug-in's suites under qemu with its ELF checks, and its package. Then, for
# the controller, the plug-in in every string ABI and standard: at most 40,960
# bytes stripped, one exported symbol, symbol versions within that
# configuration's ceilings. Builds only what those need.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL default to nproc.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh native mipsel jsoncpp-source
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Natively: what loads the plug-in, and the agent's suites.
cmake --preset native-old-abi
cmake --build build-native-old-abi --target plugin_tests abi_tests framework_tests \
  elf_load_test elf_own_code_test elf_two_builds_test site_agent_parts_test site_agent_bench_test
ctest --test-dir build-native-old-abi -L '^(plugin|abi|framework|elf|agent)$' \
  --output-on-failure --timeout 300 --no-tests=error

# For the controller: the plug-in's suites under qemu (behaviour, template, ABI,
# ELF checks) and its package test (Depends from this configuration's ceilings).
cmake --workflow --preset mipsel-old-abi

# The controller's plug-in in each configuration; the default one (C++11 ABI,
# C++17) is build-mipsel's, when 20-mipsel has made it.
elf_check() {
  EXPECT_MACHINE=MIPS READELF=mipsel-linux-gnu-readelf NM=mipsel-linux-gnu-nm \
    CXXFILT=mipsel-linux-gnu-c++filt "$@"
}
for config in cxx11:11 cxx11:14 cxx11:17 old:11 old:14 old:17; do
  abi="${config%:*}"
  standard="${config#*:}"
  on=$([ "$abi" = cxx11 ] && echo ON || echo OFF)
  if [ "$config" = old:11 ]; then
    build=build-mipsel-old-abi
  elif [ "$config" = cxx11:17 ] && [ -f build-mipsel/plugin/kpx7040_r4.so ]; then
    build=build-mipsel
  else
    build="build-mipsel-$abi-abi-c++$standard"
    cmake --preset mipsel -B "$build" -DKPX_BUILD_TESTS=OFF -DKPX_WITH_SERIAL=OFF \
      -DKPX_CXX11_STRING_ABI="$on" -DKPX_PLUGIN_CXX_STANDARD="$standard" >/dev/null
    cmake --build "$build" --target kpx7040_r4
  fi
  lib="$build/plugin/kpx7040_r4.so"
  if [ "$config" = cxx11:17 ]; then
    ceilings=tests/elf/symbol_version_ceilings.txt
  else
    ceilings="tests/elf/ceilings/$abi-abi-c++$standard.txt"
  fi
  mipsel-linux-gnu-strip -o "$build/kpx7040_r4.stripped.so" "$lib"
  size="$(stat -c %s "$build/kpx7040_r4.stripped.so")"
  echo "== string ABI $abi, C++$standard ($build): $size bytes stripped"
  [ "$size" -le 40960 ] || fail "$abi ABI, C++$standard: $size bytes stripped, above 40,960"
  elf_check bash tests/elf/check_plugin_elf.sh entry_exported "$lib" ||
    fail "$abi ABI, C++$standard: exports more or other than get_providers"
  STRING_ABI="$abi" elf_check bash tests/elf/check_symbol_versions.sh "$lib" "$ceilings" ||
    fail "$abi ABI, C++$standard: symbol versions above $ceilings"
done

bash scripts/check-mipsel-sysroot.sh build-sysroot/mipsel-linux-gnu build-mipsel-old-abi
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: the plug-in for the pre-C++11 string ABI; every configuration within its size and ceilings"
