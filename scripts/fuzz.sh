#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (build-fuzz) and runs each for a
# bounded time, KPX_FUZZ_SECONDS (default 60), from its seed corpus in
# fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/<target>/ (the
# committed seeds stay as they are); a failing input is saved as
# build-fuzz/artifacts/<target>-crash-... and fails the run. Once its fault is
# fixed, a failing input is kept as fuzz/corpus/<target>/<what-it-shows>: the
# ordinary test suite replays every file there (ctest -L fuzz).
# Usage: scripts/fuzz.sh [TARGET...]   (default: every target)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh native fuzz
seconds="${KPX_FUZZ_SECONDS:-60}"
build="$root/build-fuzz"

cmake --preset fuzz
cmake --build --preset fuzz --parallel "$(nproc)"

# The plug-in's inputs, then the bench agent's: its configuration, the publish
# file and the history it reads back, and what comes off the line.
all_targets=(settings_reader device_sequence site_config publish_file history_restore wire)
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then targets=("${all_targets[@]}"); fi
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if command -v llvm-symbolizer-14 >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-14)"
fi

passed=0
failed=0
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "=== fuzz_$target: ${seconds} s"
  # -close_fd_mask=1: the device's own diagnostic lines go to standard output.
  # timeout: a hang that libFuzzer itself cannot stop still ends the run.
  if timeout --kill-after=30 "$((seconds + 120))" "$build/fuzz/fuzz_$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "fuzz/corpus/$target"; then
    passed=$((passed + 1))
  else
    echo "fuzz_$target failed; inputs saved under $build/artifacts/" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
