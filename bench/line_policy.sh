#!/usr/bin/env bash
# What the line policy gives on a noisy 9600 Bd line: site-agent with the plug-in
# against unit-sim at its defaults (paced at the port's 9600 Bd, as the agent sets
# it), every scenario at the same time for the same wall time, the same seed, the
# line's and unit's default settings. Each run keeps a
# publish file and a history, and every published record is checked by
# unit-sim-check: one sweep, each block in place, each sweep newer than the unit's
# record before. A mixed record fails the run (exit status 1).
#
#   rounds, 5 % lost answers vs none                      target at least 0.9
#   rounds, 2 % CRC errors + 2 % lost vs none             target at least 0.9
#   a real line's faults at 5 % each vs none, every record whole, at least 0.9:
#   requests handed back (the line with "echo": true), noise ahead of answers,
#   answers in pieces 2-16 ms apart
#   8 units, one dead: the live seven's rounds vs none dead    at least 0.97
#   CPU time per round (all threads), 5 % lost, new vs today's     at most 0.6
#   (and the same without faults, where only the history journal differs)
#   5 % of answers late by 150, 300 and 800 ms (the unit answers what reached it
#   meanwhile afterwards, in order; or drops it), one unit, and 150 ms late
#   beside a prompt unit: rounds and mixed records, with the rounds that the full
#   fixed wait ("adaptive_timeout": false, "retries": 2) gives at 150 ms
#
# Today's policy is reproduced by settings: "retries": 0, "adaptive_timeout": false
# (the full response timeout, then a second one to settle) and "history_journal":
# "delete" (SQLite's rollback journal).
#
# Usage: bench/line_policy.sh BUILD_DIR [--seconds S]   (default 120)
set -euo pipefail
export LC_ALL=C
build="${1:?usage: line_policy.sh BUILD_DIR [--seconds S]}"
shift
seconds=120
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "line_policy: unknown argument $1" >&2; exit 2 ;;
  esac
done

. "$(dirname "${BASH_SOURCE[0]}")/line_programs.sh" line_policy

seed=7
today='"retries": 0, "adaptive_timeout": false'
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# scenario NAME "SIM OPTIONS" UNITS "LINE KEYS" "TOP KEYS": one simulator (serving
# addresses 1..7 when the eighth is to be dead), one agent for $seconds, then SIGTERM.
scenario() {
  local name="$1" sim_options="$2" units="$3" line_keys="$4" top_keys="$5"
  local dir="$work/$name" served="$units"
  mkdir -p "$dir"
  case "$name" in *dead*) served=$((units - 1)) ;; esac
  local addresses=() a
  for ((a = 1; a <= served; a++)); do addresses+=(--address "$a"); done
  {
    printf '{ %s"lines": [ { "name": "bench", "port": "%s"%s } ],\n  "units": [' \
      "$top_keys" "$dir/link" "${line_keys:+, $line_keys}"
    for ((a = 1; a <= units; a++)); do
      printf '%s { "line": "bench", "address": %d, "data_id": %d }' \
        "$([ "$a" -gt 1 ] && echo ,)" "$a" "$((1000 + a))"
    done
    printf ' ] }\n'
  } >"$dir/site.json"
  (
    # shellcheck disable=SC2086
    "$sim" --link "$dir/link" "${addresses[@]}" --seed "$seed" $sim_options \
      2>"$dir/sim.log" &
    sim_pid=$!
    for _ in $(seq 50); do [ -e "$dir/link" ] && break; sleep 0.1; done
    "$agent" run --plugin "$plugin" --config "$dir/site.json" --publish "$dir/published.jsonl" \
      --history "$dir/history.db" >/dev/null 2>"$dir/agent.log" &
    agent_pid=$!
    sleep "$seconds"
    kill -TERM "$agent_pid"
    wait "$agent_pid" || echo "exit status $?" >>"$dir/agent.log"
    times >"$dir/times" # its second line: the agent's user and system time, all threads
    tail -n 1 "$dir/times" >"$dir/cpu"
    kill -TERM "$sim_pid"
    wait "$sim_pid" || true
  ) &
  pids+=($!)
}

scenario none "" 1 "" ""
scenario lost5 "--timeouts 0.05" 1 "" ""
scenario crc2lost2 "--bad-crc 0.02 --timeouts 0.02" 1 "" ""
scenario eight "" 8 "" ""
scenario eight_dead "" 8 "" ""
scenario today_none "" 1 "$today" '"history_journal": "delete", '
scenario today_lost5 "--timeouts 0.05" 1 "$today" '"history_journal": "delete", '
late="--late 0.05 --late-ms"
scenario late150 "$late 150" 1 "" ""
scenario late300 "$late 300" 1 "" ""
scenario late800 "$late 800" 1 "" ""
scenario late300_drop "$late 300 --busy drop" 1 "" ""
scenario late150_two "$late 150 --late-address 1" 2 "" ""
scenario late150_fixed "$late 150" 1 '"adaptive_timeout": false' ""
scenario echo5 "--echo 0.05" 1 '"echo": true' ""
scenario noise5 "--noise 0.05" 1 "" ""
scenario split5 "--split 0.05" 1 "" ""
runs=(none lost5 crc2lost2 eight eight_dead today_none today_lost5
      late150 late300 late800 late300_drop late150_two late150_fixed echo5 noise5 split5)
echo "line policy: ${#runs[@]} runs of ${seconds} s at once, unit-sim --seed $seed (paced at the port's 9600 Bd)"
wait "${pids[@]}"
pids=()

# rounds NAME [FIRST LAST]: rounds of the units with data ids 1000+FIRST..1000+LAST.
rounds() {
  awk -v lo="$((1000 + ${2:-1}))" -v hi="$((1000 + ${3:-8}))" '
    match($0, /unit [0-9]+: [0-9]+ rounds?, /) {
      split(substr($0, RSTART + 5, RLENGTH), f, /[: ]+/)
      if (f[1] + 0 >= lo && f[1] + 0 <= hi) n += f[2]
    }
    END { print n + 0 }' "$work/$1/agent.log"
}
# Records that are not one sweep in place, or not newer than the unit's record before.
mixed() {
  "$checker" --seed "$seed" "$work/$1/published.jsonl" >"$work/$1/check.txt" 2>&1 || true
  # "N records of U units: M mixed, O out of order, X unreadable"
  awk '/ records? of / { print ($1 == 0 ? "no records" : $6 + $8 + $12); found = 1 }
       END { if (!found) print "no records" }' \
    "$work/$1/check.txt"
}
cpu_ms() { awk '{ n = 0; for (i = 1; i <= NF; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } printf "%.0f", n * 1000 }' "$work/$1/cpu"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v t="$3" -v op="$2" 'BEGIN { ok = op == ">=" ? r >= t : r <= t; print ok ? "met" : "MISSED" }'; }

echo "run            rounds  failed exchanges  mixed records  agent CPU"
all_whole=1
for name in "${runs[@]}"; do
  [ "$(mixed "$name")" = 0 ] || all_whole=0
  failed="$(awk 'match($0, /exchanges?, [0-9]+ failed/) { split(substr($0, RSTART, RLENGTH), f, " "); n += f[2] } END { print n + 0 }' "$work/$name/agent.log")"
  printf '%-14s %6s  %16s  %13s  %6s ms\n' "$name" "$(rounds "$name")" "$failed" \
    "$(mixed "$name")" "$(cpu_ms "$name")"
  grep -h "exit status" "$work/$name/agent.log" || true
done

none="$(rounds none)"
r1="$(ratio "$(rounds lost5)" "$none")"
r2="$(ratio "$(rounds crc2lost2)" "$none")"
r3="$(ratio "$(rounds eight_dead 1 7)" "$(rounds eight 1 7)")"
echo "units 1 to 7: $(rounds eight 1 7) rounds with none dead, $(rounds eight_dead 1 7) with the 8th dead"
r0="$(ratio "$(rounds today_lost5)" "$(rounds today_none)")"
cpu_per_round() { ratio "$(cpu_ms "$1")" "$(rounds "$1")"; }
new_cpu="$(cpu_per_round lost5)"
old_cpu="$(cpu_per_round today_lost5)"
r4="$(ratio "$new_cpu" "$old_cpu")"
r5="$(ratio "$(cpu_per_round none)" "$(cpu_per_round today_none)")"
echo "5 % lost vs none: $r1 ($(verdict "$r1" ">=" 0.9) 0.9; today's policy: $r0)"
echo "2 % CRC + 2 % lost vs none: $r2 ($(verdict "$r2" ">=" 0.9) 0.9)"
for name in echo5 noise5 split5; do
  r="$(ratio "$(rounds "$name")" "$none")"
  noise="$(grep -ho '[0-9]* bytes\? of noise dropped' "$work/$name/agent.log" || true)"
  echo "5 % ${name%5} vs none: $r ($(verdict "$r" ">=" 0.9) 0.9)${noise:+; $noise}"
done
echo "8 units, one dead, the seven live: $r3 ($(verdict "$r3" ">=" 0.97) 0.97)"
echo "CPU per round, 5 % lost: $new_cpu ms vs today's $old_cpu ms: $r4 ($(verdict "$r4" "<=" 0.6) 0.6)"
echo "CPU per round, no faults: $(cpu_per_round none) ms vs today's $(cpu_per_round today_none) ms: $r5"
for name in late150 late300 late800 late300_drop; do
  echo "5 % late (${name#late}) vs none: $(ratio "$(rounds "$name")" "$none")"
done
echo "5 % late by 150 ms beside a prompt unit: the late one $(rounds late150_two 1 1)," \
  "the prompt one $(rounds late150_two 2 2) rounds"
r6="$(ratio "$(rounds late150)" "$(rounds late150_fixed)")"
echo "5 % late by 150 ms, adapted wait vs the full fixed wait: $r6"
if [ "$all_whole" -ne 1 ]; then
  echo "MIXED RECORDS: a run published a record with a block out of place or an old sweep"
  for name in "${runs[@]}"; do grep -H -m 3 "unit-sim-check: line" "$work/$name/check.txt" || true; done
  exit 1
fi
echo "every record of every run: one sweep, each block in place, sweeps in order"
