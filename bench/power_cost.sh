#!/usr/bin/env bash
# What keeping records costs the controller's flash, and what the start's repair
# of the publish file costs, in both journal modes. Runs site-agent against
# unit-sim --pace off on a pseudo-terminal, one unit, fresh files, under strace:
#   - syncs (fsync, fdatasync) and bytes handed to write calls per stored row, by
#     file: publish file, history (the database, its -wal or -journal), folder.
#     Taken as the difference of a run of 2N rounds and one of N, divided by N, so
#     the start's own writes (the trial row, the mark) drop out; the start's are
#     given apart (the run of N less N times a row).
#   - the time a start takes to repair a publish file after a cut: a history of
#     ROWS rows whose publish file has lost its last half and ends in 4 KiB of NULs,
#     against a start on the same files whole (the same run, --rounds 1).
# Bytes are what the agent hands the kernel (strace's write return values), not
# what the file system adds (its journal, whole pages); syncs are what it asks for.
#
# Usage: bench/power_cost.sh BUILD_DIR [--rounds N] [--rows ROWS]  (default 200, 2000)
set -euo pipefail
export LC_ALL=C
build="${1:?usage: power_cost.sh BUILD_DIR [--rounds N] [--rows ROWS]}"
shift
rounds=200
rows=2000
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --rows) rows="$2"; shift 2 ;;
    *) echo "power_cost: unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v strace >/dev/null || { echo "power_cost: strace is not installed" >&2; exit 1; }
# A container may forbid ptrace: then there is nothing to count with.
if ! strace -qq -o /dev/null true 2>/dev/null; then
  echo "power_cost: skipped: strace cannot trace here (ptrace is not allowed)"
  exit 0
fi

. "$(dirname "${BASH_SOURCE[0]}")/line_programs.sh" power_cost
one_sim_at_a_time

start_sim() { # LINK
  "$sim" --link "$1" --pace off 2>"$work/sim.log" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$1" ] && break; sleep 0.1; done
  [ -e "$1" ] || { cat "$work/sim.log" >&2; exit 1; }
}

config() { # JOURNAL LINK FILE
  printf '{ "lines": [ { "name": "bench", "port": "%s", "baud": 921600, "pause_ms": 0 } ],\n  "units": [ { "line": "bench", "address": 1, "data_id": 1001, "interval_ms": 1 } ],\n  "history_journal": "%s" }\n' \
    "$2" "$1" >"$3"
}

# Runs the agent for ROUNDS rounds on fresh files in DIR under strace; prints
# "syncs_publish syncs_history syncs_folder bytes_publish bytes_history".
traced_run() { # JOURNAL ROUNDS DIR
  local dir="$3"
  rm -rf "$dir" && mkdir -p "$dir"
  start_sim "$dir/line"
  config "$1" "$dir/line" "$dir/site.json"
  strace -f -qq -y -e trace=fsync,fdatasync,write,pwrite64,writev,pwritev -o "$dir/trace" \
    "$agent" run --no-log-time --plugin "$plugin" --config "$dir/site.json" --rounds "$2" \
    --publish "$dir/published.jsonl" --history "$dir/history.db" >/dev/null 2>"$dir/agent.log" \
    || { cat "$dir/agent.log" >&2; exit 1; }
  stop_sim
  "$checker" --seed 1 "$dir/published.jsonl" >"$dir/check.log" 2>&1 \
    || { cat "$dir/check.log" >&2; exit 1; }
  awk -v dir="$dir" '
    function kind(line) {
      if (index(line, dir "/published.jsonl>")) return "publish"
      if (index(line, dir "/history.db")) return "history"
      if (index(line, "<" dir ">")) return "folder"
      return ""
    }
    / = [0-9]+$/ {
      k = kind($0); if (k == "") next
      if ($0 ~ /(fsync|fdatasync)\(/) { syncs[k]++; next }
      n = $NF; bytes[k] += n
    }
    END { printf "%d %d %d %d %d\n", syncs["publish"], syncs["history"], syncs["folder"], bytes["publish"], bytes["history"] }
  ' "$dir/trace"
}

echo "syncs and bytes per stored row ($rounds and $((2 * rounds)) rounds, one unit, 851-byte records):"
for journal in wal delete; do
  read -r sp1 sh1 sf1 bp1 bh1 < <(traced_run "$journal" "$rounds" "$work/$journal-1")
  read -r sp2 sh2 sf2 bp2 bh2 < <(traced_run "$journal" "$((2 * rounds))" "$work/$journal-2")
  awk -v j="$journal" -v n="$rounds" -v sp1="$sp1" -v sh1="$sh1" -v sf1="$sf1" -v bp1="$bp1" -v bh1="$bh1" \
      -v sp2="$sp2" -v sh2="$sh2" -v sf2="$sf2" -v bp2="$bp2" -v bh2="$bh2" 'BEGIN {
    syncs = (sh2 + sp2 + sf2 - sh1 - sp1 - sf1) / n
    printf "  %-6s %.2f syncs a row (history %.2f, publish file %.2f, folder %.2f); %.0f bytes written a row (history %.0f, publish file %.0f)\n",
      j, syncs, (sh2 - sh1) / n, (sp2 - sp1) / n, (sf2 - sf1) / n, (bh2 + bp2 - bh1 - bp1) / n, (bh2 - bh1) / n, (bp2 - bp1) / n
    printf "         the start: %.0f syncs, %.0f bytes beyond its rows\n",
      sh1 + sp1 + sf1 - n * syncs, bh1 + bp1 - n * (bh2 + bp2 - bh1 - bp1) / n
  }'
done

# The repair: a history of $rows rows and its publish file, cut as a power cut
# leaves it; the start that repairs it against one on whole files.
dir="$work/repair"
mkdir -p "$dir"
start_sim "$dir/line"
config wal "$dir/line" "$dir/site.json"
run_once() { # LOG: one round on the files; prints the wall time in ms
  local t0 t1
  t0=$(date +%s%N)
  "$agent" run --no-log-time --plugin "$plugin" --config "$dir/site.json" --rounds 1 \
    --publish "$dir/published.jsonl" --history "$dir/history.db" >/dev/null 2>"$dir/$1" \
    || { cat "$dir/$1" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
"$agent" run --no-log-time --plugin "$plugin" --config "$dir/site.json" --rounds "$rows" \
  --publish "$dir/published.jsonl" --history "$dir/history.db" >/dev/null 2>"$dir/fill.log" \
  || { cat "$dir/fill.log" >&2; exit 1; }
lines=$(wc -l <"$dir/published.jsonl")
cp "$dir/history.db" "$dir/history.keep"
keep=$(head -n $((lines / 2)) "$dir/published.jsonl" | wc -c)
cp "$dir/published.jsonl" "$dir/published.whole"
best_repair="" best_whole=""
for _ in 1 2 3; do
  cp "$dir/history.keep" "$dir/history.db"
  { head -c "$keep" "$dir/published.whole"; head -c 4096 /dev/zero; } >"$dir/published.jsonl"
  sync
  t=$(run_once repair.log)
  [ -z "$best_repair" ] || [ "$t" -lt "$best_repair" ] && best_repair=$t
  grep -q "appended $((lines - lines / 2)) records" "$dir/repair.log" \
    || { echo "power_cost: the repair did not append the $((lines - lines / 2)) lost records" >&2; cat "$dir/repair.log" >&2; exit 1; }
  t=$(run_once whole.log)
  [ -z "$best_whole" ] || [ "$t" -lt "$best_whole" ] && best_whole=$t
done
stop_sim
"$checker" --seed 1 "$dir/published.jsonl" >"$dir/check.log" 2>&1 \
  || { cat "$dir/check.log" >&2; exit 1; }
echo "a start after a cut (WAL history of $lines rows, the publish file's last $((lines - lines / 2)) lines lost and 4 KiB of NULs):"
echo "  the start that repairs it, one round: $best_repair ms; on the same files whole: $best_whole ms (best of 3)"
echo "every record of every run checked: one sweep, each block in place, sweeps in order"
