#!/usr/bin/env bash
# Installs what the native build needs, builds everything and runs the test suite.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL default to nproc.
# On success it says only how many tests passed; a failing test's output is shown
# in full, with the list of failures. The install and build lines, and CTest's
# own, go to logs in the build folder, shown when something fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KPX_BUILD_DIR:-$root/build}"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
mkdir -p "$build"
build_log="$build/test-build.log"
test_log="$build/test.log"
echo "== installing packages and building into $build (log: $build_log)"
if ! {
  bash "$root/scripts/install-deps.sh" native &&
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build"
} >"$build_log" 2>&1; then
  tail -n 40 "$build_log" >&2
  echo "test: the build failed; the whole log is $build_log" >&2
  exit 1
fi
echo "== running the tests (log: $test_log)"
status=0
ctest --test-dir "$build" --output-on-failure --timeout 300 >"$test_log" 2>&1 || status=$?
# What a person needs: every line but the start and pass of each test and the
# per-label times, i.e. the failures' output in full and the summary.
grep -Ev '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$|^Test project |^Internal ctest changing |^Label Time Summary:|^[A-Za-z_]+ += +[0-9.]+ sec\*proc' \
  "$test_log" | sed '/^$/N;/^\n$/D;1{/^$/d}' || true
exit "$status"
