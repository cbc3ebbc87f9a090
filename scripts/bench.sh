#!/usr/bin/env bash
# Installs what the benchmarks need, builds them in build-bench and runs them all:
# time per answer and per round (Google Benchmark), instructions per round
# (callgrind), allocations per sweep and per round, memory per device (x86-64 and
# the controller's MIPS), and, when the bench agent and the unit simulator are
# built, the round time on a simulated 9600 Bd line, the line policy on a noisy
# one, the syncs and bytes written per record and the history's rows per second.
# Usage: scripts/bench.sh [--smoke]   (--smoke: every benchmark once, briefly)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KPX_BENCH_BUILD_DIR:-$root/build-bench}"

smoke=0
case "${1:-}" in
  "") ;;
  --smoke) smoke=1 ;;
  *) echo "usage: scripts/bench.sh [--smoke]" >&2; exit 2 ;;
esac

groups=(native bench)
if [ "$smoke" -eq 0 ]; then groups+=(bench-mips); fi
bash "$root/scripts/install-deps.sh" "${groups[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKPX_BUILD_BENCH=ON -DKPX_BUILD_TESTS=OFF >/dev/null
targets=(kpx7040_r4 kpx-bench kpx-bench-instr kpx-bench-allocs kpx-bench-memory)
line_targets=(site-agent unit-sim unit-sim-check kpx-bench-history)
have_line=1
known_targets="$(cmake --build "$build" --target help)"
for t in "${line_targets[@]}"; do
  grep -q "^$t:" <<<"$known_targets" || have_line=0
done
if [ "$have_line" -eq 1 ]; then targets+=("${line_targets[@]}"); fi
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

results="$build/bench-results"
mkdir -p "$results"
bin="$build/bench"
if [ "$smoke" -eq 1 ]; then
  timing=(--benchmark_min_time=0.01) rounds=20 devices=200 policy_seconds=30 history_rows=400
else
  # Medians of five runs: other work on the machine moves single runs.
  timing=(--benchmark_min_time=0.5 --benchmark_repetitions=5
          --benchmark_report_aggregates_only=true)
  rounds=1000 devices=10000 policy_seconds=120 history_rows=2000
fi

{
  echo "== machine"
  echo "nproc: $(nproc)"
  echo "cpu: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
  echo "memory: $(awk '/^MemTotal/ { printf "%.1f GiB\n", $2 / 1048576 }' /proc/meminfo)"
  echo "system: $(. /etc/os-release && echo "$PRETTY_NAME"), $(uname -r), $(g++ --version | head -n 1)"
} | tee "$results/machine.txt"

# Every bench program writes the rounds' "rvSize is" lines to standard output
# (sent to /dev/null here) and its report to standard error.
echo "== time per answer and per round (Google Benchmark)"
"$bin/kpx-bench" "${timing[@]}" \
  --benchmark_out="$results/kpx-bench.json" --benchmark_out_format=json 2>&1 >/dev/null \
  | tee "$results/time.txt"

echo "== instructions per round (callgrind)"
bash "$root/bench/round_instructions.sh" "$bin/kpx-bench-instr" "$rounds" "$results/callgrind" \
  | tee "$results/instructions.txt"

echo "== heap allocations (replaced operator new)"
"$bin/kpx-bench-allocs" "$rounds" 2>&1 >/dev/null | tee "$results/allocations.txt"

echo "== memory per device"
"$bin/kpx-bench-memory" "$devices" 2>&1 >/dev/null | tee "$results/memory.txt"

if [ "$smoke" -eq 0 ]; then
  echo "== size of the device on 32-bit MIPS (little-endian)"
  bash "$root/bench/mips_sizeof.sh" "$build/mips" | tee "$results/mips.txt"
fi

echo "== round time on a 9600 Bd line"
if [ "$have_line" -eq 1 ]; then
  if [ "$smoke" -eq 1 ]; then line_args=(--units 1 --rounds 2); else line_args=(); fi
  bash "$root/bench/line_round_time.sh" "$build" "${line_args[@]}" | tee "$results/line.txt"
  echo "== line policy on a noisy 9600 Bd line"
  bash "$root/bench/line_policy.sh" "$build" --seconds "$policy_seconds" | tee "$results/policy.txt"
  echo "== the first read of a unit after a start"
  if [ "$smoke" -eq 1 ]; then first_args=(--starts 1); else first_args=(); fi
  bash "$root/bench/first_round.sh" "$build" "${first_args[@]}" | tee "$results/first_round.txt"
  echo "== syncs and bytes written per record, and the start's repair of the publish file"
  if [ "$smoke" -eq 1 ]; then power_args=(--rounds 20 --rows 100); else power_args=(); fi
  bash "$root/bench/power_cost.sh" "$build" "${power_args[@]}" | tee "$results/power_cost.txt"
  echo "== history rows per second"
  "$bin/kpx-bench-history" "$results" "$history_rows" 2>&1 | tee "$results/history.txt"
else
  echo "skipped: site-agent and unit-sim are not part of this build"
fi
echo "results: $results"
