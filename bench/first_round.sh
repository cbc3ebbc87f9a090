#!/usr/bin/env bash
# What the first read of a unit costs after a start: the line knows nothing of the
# unit's unanswered requests then, so its first read is preceded by two short
# proving reads. Starts site-agent --rounds 3 against unit-sim --pace 9600 on a
# pseudo-terminal, STARTS times, each with a fresh simulator, and compares the
# first round's time with the next two ("unit 1001: round K in T ms"). A time
# counts only with every record whole: each start's publish file is checked by
# unit-sim-check (one sweep, each block in place, sweeps in order).
#
# Wire time of the proofs at 9600 8N1: an 8-byte request and a 7-byte answer of
# one register, each closed by 3.5 characters: (8 + 7 + 7) * 10 / 9600 s = 22.9 ms;
# of two registers (a 9-byte answer) 25.0 ms.
#
# Usage: bench/first_round.sh BUILD_DIR [--starts N]   (default 8)
set -euo pipefail
export LC_ALL=C
build="${1:?usage: first_round.sh BUILD_DIR [--starts N]}"
shift
starts=8
while [ $# -gt 0 ]; do
  case "$1" in
    --starts) starts="$2"; shift 2 ;;
    *) echo "first_round: unknown argument $1" >&2; exit 2 ;;
  esac
done

. "$(dirname "${BASH_SOURCE[0]}")/line_programs.sh" first_round

one_sim_at_a_time

for ((s = 1; s <= starts; s++)); do
  link="$work/line-$s"
  "$sim" --link "$link" --pace 9600 2>"$work/sim-$s.log" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  [ -e "$link" ] || { cat "$work/sim-$s.log" >&2; exit 1; }
  printf '{ "lines": [ { "name": "bench", "port": "%s", "baud": 9600, "pause_ms": 0 } ],\n  "units": [ { "line": "bench", "address": 1, "data_id": 1001, "interval_ms": 1 } ] }\n' \
    "$link" >"$work/site-$s.json"
  "$agent" run --no-log-time --plugin "$plugin" --config "$work/site-$s.json" --rounds 3 \
    --publish "$work/published-$s.jsonl" >/dev/null 2>"$work/agent-$s.log" \
    || { cat "$work/agent-$s.log" >&2; exit 1; }
  stop_sim
  "$checker" --seed 1 "$work/published-$s.jsonl" >"$work/check-$s.log" 2>&1 \
    || { cat "$work/check-$s.log" >&2; exit 1; }
  grep -o 'round [0-9]* in [0-9]* ms' "$work/agent-$s.log" | awk '{ print $4 }' | paste -sd' '
done | awk '
  { first += $1; next_sum += $2 + $3; n++; print "start " n ": rounds " $1 ", " $2 ", " $3 " ms" }
  END {
    printf "first round %.1f ms, the next %.1f ms (mean of %d starts): the first costs %.1f ms more\n",
           first / n, next_sum / (2 * n), n, first / n - next_sum / (2 * n)
    print "every record of every start: one sweep, each block in place, sweeps in order"
  }'
