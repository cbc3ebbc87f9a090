#!/usr/bin/env bash
# The controller's build: installs the cross toolchain and qemu-user and makes
# the target's sysroot (scripts/deps/mipsel.sh), builds the plug-in and its
# suites for 32-bit MIPS little-endian (build-mipsel), runs them under
# qemu-mipsel, then builds the Debian packages of the plug-in and the desk tools
# (build-pkg), checks them (and runs lintian on them), and checks that both
# builds used the sysroot alone.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL default to nproc.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh native mipsel pkg
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

cmake --workflow --preset mipsel # configure, build, test under qemu
cmake --workflow --preset pkg    # configure, build, package
plugin_dir="/usr/$(sed -n 's/^KPX_PLUGIN_INSTALL_DIR:STRING=//p' build-pkg/CMakeCache.txt)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)"
bash packaging/check-deb.sh "build-pkg/kpx7040-r4_${version}_mipsel.deb" mipsel "$plugin_dir"
bash packaging/check-tools-deb.sh "build-pkg/kpx7040-r4-tools_${version}_mipsel.deb" mipsel "$plugin_dir"
# Each package says what it is in its own summary line.
summaries="$(for deb in build-pkg/kpx7040-r4_${version}_mipsel.deb build-pkg/kpx7040-r4-tools_${version}_mipsel.deb; do
  dpkg-deb -f "$deb" Description | head -n1; done | sort -u | wc -l)"
[ "$summaries" -eq 2 ] || { echo "test-mipsel: the two packages share their summary line" >&2; exit 1; }
# Debian's own checker: no error and no warning on either package.
lintian --fail-on error,warning "build-pkg/kpx7040-r4_${version}_mipsel.deb" \
  "build-pkg/kpx7040-r4-tools_${version}_mipsel.deb"
bash scripts/check-mipsel-sysroot.sh build-sysroot/mipsel-linux-gnu build-mipsel build-pkg
