#!/usr/bin/env bash
# Round time on a simulated 9600 Bd line: site-agent with the plug-in polls
# unit-sim at its defaults (which answers each read after the exchange's wire time
# at the speed the agent set on the port, the line's "baud"),
# for each unit count on one line, and compares with the wire-time minimum.
#
# Wire minimum of one exchange at 9600 8N1 (10 bits a character): an 8-byte request
# and a 75-byte answer (address, function, count, 70 register bytes, CRC), each
# frame closed by a 3.5-character silence: (8 + 75 + 2 * 3.5) * 10 / 9600 s =
# 93.75 ms; a round is twelve exchanges, 1125 ms. Every published record is checked
# (unit-sim-check); a mixed one fails the run.
#
# Usage: bench/line_round_time.sh BUILD_DIR [--units "1 8"] [--rounds N] [--pause-ms MS]
#   --rounds: rounds per unit (default 10); --pause-ms: the line's pause_ms (default
#   0: the simulator's pacing already keeps the silence after each answer).
set -euo pipefail
export LC_ALL=C # a decimal point in $EPOCHREALTIME and in awk
build="${1:?usage: line_round_time.sh BUILD_DIR [--units LIST] [--rounds N] [--pause-ms MS]}"
shift
unit_counts="1 8"
rounds=10
pause_ms=0
while [ $# -gt 0 ]; do
  case "$1" in
    --units) unit_counts="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --pause-ms) pause_ms="$2"; shift 2 ;;
    *) echo "line_round_time: unknown argument $1" >&2; exit 2 ;;
  esac
done

. "$(dirname "${BASH_SOURCE[0]}")/line_programs.sh" line_round_time

baud=9600
wire_ms="$(awk -v b="$baud" 'BEGIN { printf "%.3f", 12 * (8 + 75 + 2 * 3.5) * 10 * 1000 / b }')"

one_sim_at_a_time

echo "wire minimum of a round at $baud 8N1: $wire_ms ms (12 x (8 + 75 + 7) characters)"
echo "line pause_ms $pause_ms, $rounds rounds per unit, poll interval 1 ms"
for units in $unit_counts; do
  link="$work/line-$units"
  addresses=()
  for ((a = 1; a <= units; a++)); do addresses+=(--address "$a"); done
  "$sim" --link "$link" "${addresses[@]}" 2>"$work/sim-$units.log" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  [ -e "$link" ] || { cat "$work/sim-$units.log" >&2; exit 1; }

  config="$work/site-$units.json"
  {
    printf '{ "lines": [ { "name": "bench", "port": "%s", "baud": %d, "pause_ms": %d } ],\n' \
      "$link" "$baud" "$pause_ms"
    printf '  "units": ['
    for ((a = 1; a <= units; a++)); do
      printf '%s\n    { "line": "bench", "address": %d, "data_id": %d, "interval_ms": 1 }' \
        "$([ "$a" -gt 1 ] && echo ,)" "$a" "$((1000 + a))"
    done
    printf ' ] }\n'
  } >"$config"

  # The agent's lines (standard error) with their arrival time; the plug-in's
  # "rvSize is" lines (standard output) are not needed.
  # Bounded: a unit that stops answering would be backed off, not given up on.
  timeout --kill-after=10 900 "$agent" run --plugin "$plugin" --config "$config" --rounds "$rounds" \
    --publish "$work/published-$units.jsonl" 2>&1 >/dev/null \
    | while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done \
    >"$work/agent-$units.log"
  stop_sim
  # Speed only counts with every record whole: one sweep, each block in place, in order.
  "$checker" --seed 1 "$work/published-$units.jsonl" | sed 's/^/  records: /'

  # A unit's first round after the open also carries the line's two short
  # proving reads (first_round.sh measures them): the round time is that of the
  # rounds after it, the first said apart.
  awk -v units="$units" -v wire="$wire_ms" -v want="$((units * rounds))" '
    / round [0-9]+ in [0-9]+ ms$/ {
      ms = $(NF - 1); n++
      if (n == 1) first = $1
      last = $1
      if ($(NF - 3) == 1) { opened++; opened_sum += ms; next }
      steady++; sum += ms
      if (steady == 1 || ms < lo) lo = ms
      if (ms > hi) hi = ms
    }
    / failed \(/ { for (i = 1; i <= NF; i++) if ($(i + 1) == "failed") failed += $i }
    END {
      if (n < 2 || n != want || steady < 1) { printf "%d unit(s): %d of %d rounds completed\n", units, n, want; exit 1 }
      mean = sum / steady
      per_round_line = (last - first) * 1000 / (n - 1)
      printf "%d unit(s) on one line: %d rounds, %d failed exchanges\n", units, n, failed
      printf "  first round of each unit (with the two proofs after the open): mean %.1f ms\n", opened_sum / opened
      printf "  round time after the first (poll to completion): mean %.1f ms (min %d, max %d), ratio %.4f\n",
             mean, lo, hi, mean / wire
      printf "  line time per round (first to last completion / rounds): %.1f ms, ratio %.4f\n",
             per_round_line, per_round_line / wire
      printf "  target at most 1.02: %s\n",
             (mean / wire <= 1.02 && per_round_line / wire <= 1.02) ? "met" : "MISSED"
    }' "$work/agent-$units.log"
done
