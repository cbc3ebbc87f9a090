#!/usr/bin/env bash
# The main job: installs what the build needs, builds the plug-in, the bench agent
# and the simulated unit, starts two simulated KPX7040_R4 units on one line, polls
# them with site-agent through kpx7040_r4.so for a few rounds (examples/site.json)
# and ends with the agent's summary and the newest stored record as a register
# grid. Everything it starts is stopped again, also on failure or Ctrl-C.
#
# Usage: scripts/demo.sh [--keep DIR]
#   --keep DIR  keep the publish file and the history in DIR (made if missing)
# The build takes CMAKE_BUILD_PARALLEL_LEVEL jobs (default nproc).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KPX_BUILD_DIR:-$root/build}"
config="$root/examples/site.json"
port=/tmp/kpx7040-r4-sim # the line's port in examples/site.json
rounds=3
longest=120 # seconds: a unit that stops answering is backed off, never given up on
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) [ $# -ge 2 ] || { echo "demo: --keep needs a directory" >&2; exit 2; }
            keep="$2"; shift 2 ;;
    --keep=*) keep="${1#--keep=}"; shift ;;
    -h|--help) sed -n '/^# Usage/,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "demo: unknown argument '$1' (usage: scripts/demo.sh [--keep DIR])" >&2; exit 2 ;;
  esac
done
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  keep="$(cd "$keep" && pwd)"
  for name in published.jsonl history.db; do
    if [ -e "$keep/$name" ]; then
      echo "demo: $keep/$name exists already; name another directory" >&2
      exit 2
    fi
  done
fi

# The packages and the build speak at length: their lines go to a log, shown
# only when something fails.
mkdir -p "$build"
build_log="$build/demo-build.log"
echo "== installing packages and building into $build (log: $build_log)"
if ! {
  bash "$root/scripts/install-deps.sh" native &&
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build" --target kpx7040_r4 site-agent unit-sim
} >"$build_log" 2>&1; then
  tail -n 40 "$build_log" >&2
  echo "demo: the build failed; the whole log is $build_log" >&2
  exit 1
fi

agent="$build/agent/site/site-agent" # the build's own: nothing is installed
work="$(mktemp -d)"
out="${keep:-$work}"
sim_pid=""
agent_pid=""
stop() { # PID: a clean stop (SIGTERM), and wait for it
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$agent_pid" # the agent first, so that it does not see its line vanish
  stop "$sim_pid"
  rm -rf "$work"
}
trap cleanup EXIT
# Both programs run in the background and are waited for, so that Ctrl-C acts at
# once (background jobs of a script ignore SIGINT; cleanup stops them).
trap 'echo "demo: interrupted" >&2; exit 130' INT TERM

echo "== unit-sim: addresses 1 and 2 on a pseudo-terminal linked at $port, paced at the agent's 9600 baud"
# In its own session: Ctrl-C reaches the agent, and the line stays up until the
# agent has finished its exchange; cleanup stops the simulator.
setsid "$build/sim/unit-sim" --link "$port" --address 1 --address 2 --seed 7 &
sim_pid=$!
for _ in $(seq 50); do
  [ -L "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "demo: unit-sim did not start" >&2; exit 1; }
  sleep 0.1
done
[ -L "$port" ] || { echo "demo: unit-sim did not link $port" >&2; exit 1; }

echo "== site-agent: $rounds rounds per unit of $config (at most ${longest} s)"
# --duration: the agent stops itself as on SIGTERM, with its summary.
"$agent" run --plugin "$build/plugin/kpx7040_r4.so" --config "$config" \
  --rounds "$rounds" --duration "$longest" \
  --publish "$out/published.jsonl" --history "$out/history.db" &
agent_pid=$!
wait "$agent_pid"
agent_pid=""
stop "$sim_pid" # its summary line now, before the record
sim_pid=""

echo "== published: $(wc -l < "$out/published.jsonl") records; the newest stored one:"
"$agent" show --history "$out/history.db" --last 1
if [ -n "$keep" ]; then
  echo "== kept: $keep/published.jsonl and $keep/history.db" \
    "($(printf '%q' "$agent") show --history $(printf '%q' "$keep/history.db") --changes)"
fi
