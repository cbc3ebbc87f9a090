#!/usr/bin/env bash
# Instructions per round under callgrind: the loaded plug-in's round with an idle
# agent against the bare round (twelve copies, one local-time read, the "rvSize is"
# line) and against the bare round plus the agent calls a round makes; then the
# self cost of each object and the largest functions of the plug-in's round.
# Usage: bench/round_instructions.sh KPX_BENCH_INSTR [ROUNDS] [OUT_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$1"
rounds="${2:-1000}"
out="${3:-$(mktemp -d)}"
mkdir -p "$out"
profile="$out/callgrind.out"
rm -f "$profile" "$profile".*
export LC_ALL=C

# The rounds' "rvSize is" lines go to /dev/null, as a quiet agent's would.
if ! valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$profile" \
     "$program" "$rounds" >/dev/null 2>"$out/valgrind.log"; then
  cat "$out/valgrind.log" >&2
  exit 1
fi

part_of() { # the profile part dumped under the given name
  grep -l "^desc: Trigger: Client Request: $1\$" "$profile".* | head -n 1
}
plugin_part="$(part_of plugin-rounds)"
bare_part="$(part_of bare-rounds)"
floor_part="$(part_of agent-floor-rounds)"
total_of() { awk '/^summary:/ { print $2 }' "$1"; }
objects_of() { # "object<TAB>self Ir", sorted by object
  awk -f "$here/callgrind_self_cost.awk" "$1" | awk -F'\t' '$1 == "ob" { print $2 "\t" $3 }' | sort
}

awk -v p="$(total_of "$plugin_part")" -v b="$(total_of "$bare_part")" \
    -v f="$(total_of "$floor_part")" -v n="$rounds" 'BEGIN {
  printf "instructions per round (%d rounds each, standard output to /dev/null)\n", n
  printf "  plug-in round, idle agent:        %8.1f\n", p / n
  printf "  bare round:                       %8.1f\n", b / n
  printf "  bare round with the agent calls:  %8.1f\n", f / n
  printf "  plug-in / bare:                   %8.3f  (target at most 1.3: %s)\n", p / b,
         (p / b <= 1.3) ? "met" : "MISSED"
  printf "  plug-in / bare with agent calls:  %8.3f\n", p / f
}'

echo "self cost per round by object:      plug-in     bare  bare+agent"
join -t $'\t' -a 1 -e 0 -o 0,1.2,2.2 <(objects_of "$plugin_part") <(objects_of "$bare_part") \
  | join -t $'\t' -a 1 -e 0 -o 0,1.2,1.3,2.2 - <(objects_of "$floor_part") \
  | awk -F'\t' -v n="$rounds" '{ o = $1; sub(/.*\//, "", o)
      printf "  %-30s %8.1f %8.1f %8.1f\n", o, $2 / n, $3 / n, $4 / n }'

echo "largest functions of the plug-in round outside the C and C++ libraries (self, per round):"
awk -f "$here/callgrind_self_cost.awk" "$plugin_part" \
  | awk -F'\t' -v n="$rounds" '$1 == "fn" && $3 !~ /\/lib(c|stdc\+\+)\.so/ {
      o = $3; sub(/.*\//, "", o); f = $2
      if (length(f) > 64) f = substr(f, 1, 61) "..."
      printf "  %8.1f  %-64s %s\n", $4 / n, f, o }' \
  | sort -rn | head -n 14
echo "profiles: $out"
