# Sourced by the line benchmarks: the programs they run, from the build directory
# in $build; refuses to go on when one is not built. $1: the caller's name.
agent="$build/agent/site/site-agent"
sim="$build/sim/unit-sim"
plugin="$build/plugin/kpx7040_r4.so"
checker="$build/sim/unit-sim-check"
for f in "$agent" "$sim" "$plugin" "$checker"; do
  [ -f "$f" ] || { echo "$1: $f is not built" >&2; exit 1; }
done

# For a benchmark that runs one simulator at a time: $work, a scratch folder, and
# $sim_pid, the simulator's pid (set by the caller), which stop_sim ends; both go
# when the script exits.
one_sim_at_a_time() {
  work="$(mktemp -d)"
  sim_pid=""
  trap 'stop_sim; rm -rf "$work"' EXIT
}
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
