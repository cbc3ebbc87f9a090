#!/usr/bin/env bash
# The native suite under AddressSanitizer + UndefinedBehaviorSanitizer with
# LeakSanitizer on (build-asan; any report fails its test), then the loader
# tests whole under valgrind memcheck (build-memcheck; any error or leak fails).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh native sanitize
jobs="$(nproc)"

cmake --preset asan
cmake --build --preset asan --parallel "$jobs"
ctest --preset asan --parallel "$jobs"

cmake --preset memcheck
cmake --build --preset memcheck --parallel "$jobs"
ctest --preset memcheck --parallel "$jobs"
