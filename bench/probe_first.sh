#!/usr/bin/env bash
# How soon `site-agent probe --first` finds a unit and writes its configuration,
# at the probe's defaults (the device's 9600 Bd, parity none then even, one stop
# bit, addresses 1-247, 100 ms a try): against unit-sim at its defaults (address
# 1, paced at the port's settings), and against a unit that answers two stop
# bits only with --stop-bits 1,2, which address 1 tried at every setting first
# finds at the second try. Each configuration must run: `site-agent run --rounds 2`
# on it, its publish file checked by unit-sim-check. RUNS times each, a fresh
# simulator every time; the whole probe is timed, the sweep of the unit found
# and the writing of the configuration with it.
#
# Usage: bench/probe_first.sh BUILD_DIR [--runs N]   (default 5)
set -euo pipefail
export LC_ALL=C
build="${1:?usage: probe_first.sh BUILD_DIR [--runs N]}"
shift
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    *) echo "probe_first: unknown argument $1" >&2; exit 2 ;;
  esac
done

. "$(dirname "${BASH_SOURCE[0]}")/line_programs.sh" probe_first

one_sim_at_a_time

# $1: a name; $2: unit-sim's options; $3: probe's options beyond --first.
measure() {
  local name="$1" sim_options="$2" probe_options="$3"
  for ((r = 1; r <= runs; r++)); do
    local link="$work/$name-$r"
    # shellcheck disable=SC2086 # the options are words
    "$sim" --link "$link" $sim_options 2>"$work/sim-$name-$r.log" &
    sim_pid=$!
    for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
    [ -e "$link" ] || { cat "$work/sim-$name-$r.log" >&2; exit 1; }
    local start end
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    "$agent" probe --no-log-time --plugin "$plugin" --port "$link" --first $probe_options \
      >"$work/site-$name-$r.json" 2>"$work/probe-$name-$r.log" \
      || { cat "$work/probe-$name-$r.log" >&2; exit 1; }
    end=$(date +%s.%N)
    "$agent" run --no-log-time --plugin "$plugin" --config "$work/site-$name-$r.json" --rounds 2 \
      --publish "$work/published-$name-$r.jsonl" >/dev/null 2>"$work/run-$name-$r.log" \
      || { cat "$work/run-$name-$r.log" >&2; exit 1; }
    stop_sim
    "$checker" --seed 1 "$work/published-$name-$r.jsonl" >"$work/check-$name-$r.log" 2>&1 \
      || { cat "$work/check-$name-$r.log" >&2; exit 1; }
    local tries
    tries=$(grep -o '^probe of .*: [0-9]* of [0-9]* tries' "$work/probe-$name-$r.log" \
      | grep -o '[0-9]* of [0-9]* tries$')
    echo "$name $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $tries"
  done
}

{
  measure defaults "" ""
  measure two_stop_bits "--stop-bits 2" "--parity none --stop-bits 1,2"
} | awk '
  { if (!($1 in n)) order[++names] = $1
    n[$1]++; sum[$1] += $2; if ($2 > max[$1]) max[$1] = $2; tries[$1] = $3 " of " $5
    printf "%s run %d: %.2f s, %s of %s tries\n", $1, n[$1], $2, $3, $5 }
  END {
    for (i = 1; i <= names; i++) {
      name = order[i]
      printf "%s: probe --first %.2f s on average, %.2f s at most (%d runs; %s tries)\n",
             name, sum[name] / n[name], max[name], n[name], tries[name]
    }
    print "every configuration ran: each record one sweep, each block in place, sweeps in order"
  }'
