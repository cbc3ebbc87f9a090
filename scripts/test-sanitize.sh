#!/usr/bin/env bash
# The native suite under AddressSanitizer + UndefinedBehaviorSanitizer with
# LeakSanitizer on (build-asan; any report fails its test), then the loader
# tests whole under valgrind memcheck (build-memcheck; any error or leak fails).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh native sanitize
export CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" CTEST_PARALLEL_LEVEL="$(nproc)"

cmake --workflow --preset asan
cmake --workflow --preset memcheck
