# Sourced by the line benchmarks: the programs they run, from the build directory
# in $build; refuses to go on when one is not built. $1: the caller's name.
agent="$build/agent/site/site-agent"
sim="$build/sim/unit-sim"
plugin="$build/plugin/kpx7040_r4.so"
checker="$build/sim/unit-sim-check"
for f in "$agent" "$sim" "$plugin" "$checker"; do
  [ -f "$f" ] || { echo "$1: $f is not built" >&2; exit 1; }
done
