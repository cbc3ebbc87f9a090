#!/usr/bin/env bash
# The power-cut run on the virtual controller: the history and the publish
# file on an ext4 disk image (IDE), site-agent in the guest polling a
# unit-sim on this machine every 100 ms, the emulator killed (SIGKILL) at
# seeded random instants. After every cut the image is checked here: the file
# system (e2fsck -fn after its journal's replay), the history's integrity_check
# and its rows against the rounds the guest's agent logged on the console; each
# next boot starts the agent on the same files (it must speak within 10 s,
# scaled by the guest's measured slowness), and the files it leaves must keep
# docs/bench-agent.md's promise. Then a write-log replay: the guest's disk
# behind dm-log-writes, the crash states at every flush and FUA and at random
# prefixes replayed and checked here. Both journal modes ("wal", "delete").
#
# Usage: scripts/power-cut.sh [--cuts N] [--seed S] [--modes "wal delete"]
#                             [--max-cut S] [--replay-rounds N] [--replay-random N]
#                             [--no-replay] [--keep DIR]
#   --cuts N           cuts in each journal mode (default 10)
#   --seed S           the seed of the instants and of the replay's prefixes (default 1)
#   --modes LIST       journal modes (default "wal delete")
#   --max-cut S        a cut falls 0 to S s after the restart check's start (odd
#                      cuts) or the polling agent's (even ones) (default 20)
#   --replay-rounds N  rounds the agent logs into the write log (default 15; 0: no replay)
#   --replay-random N  random prefixes replayed besides every flush (default 20)
#   --keep DIR         keep the console logs, the images and the write logs in DIR
# Builds into build-vc/ ($KPX_VC_BUILD_DIR), as scripts/virtual-controller.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KPX_VC_BUILD_DIR:-$root/build-vc}"
uart=/dev/ttyS1
cuts=10
seed=1
modes="wal delete"
max_cut=20
replay_rounds=15
replay_random=20
keep=""
# The guest's calibration loop on an idle machine, in ms (powercut-init.sh).
calibrate_ms=400
# The agent must speak this soon after its start (s), times the guest's slowness.
speak_limit=10

usage() { sed -n '/^# Usage/,/^# Builds/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" | sed '$d'; }
need() { [ "$2" -ge 2 ] || { echo "power-cut: $1 needs a value" >&2; exit 2; }; }
while [ $# -gt 0 ]; do
  case "$1" in
    --cuts) need "$1" $#; cuts="$2"; shift 2 ;;
    --seed) need "$1" $#; seed="$2"; shift 2 ;;
    --modes) need "$1" $#; modes="$2"; shift 2 ;;
    --max-cut) need "$1" $#; max_cut="$2"; shift 2 ;;
    --replay-rounds) need "$1" $#; replay_rounds="$2"; shift 2 ;;
    --replay-random) need "$1" $#; replay_random="$2"; shift 2 ;;
    --no-replay) replay_rounds=0; shift ;;
    --keep) need "$1" $#; keep="$2"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "power-cut: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
for value in "$cuts" "$seed" "$max_cut" "$replay_rounds" "$replay_random"; do
  [[ "$value" =~ ^[0-9]+$ ]] || { echo "power-cut: '$value' is no number" >&2; exit 2; }
done
for mode in $modes; do
  case "$mode" in wal|delete) ;; *) echo "power-cut: no journal mode '$mode'" >&2; exit 2 ;; esac
done
if [ -n "$keep" ]; then mkdir -p "$keep" && keep="$(cd "$keep" && pwd)"; fi

say() { echo "== $*"; }
die() { echo "power-cut: FAIL: $*" >&2; exit 1; }
started=$SECONDS
mkdir -p "$build"
log="$build/power-cut-build.log"
: >"$log"
. "$root/scripts/vc/lib.sh"
check="$root/scripts/vc/powercut_check.py"
export VC_SHOW="$build/host/agent/site/site-agent"

say "packages (native, mipsel, vc, powercut), the guest's kernel; building the packages and vc-dm-log"
vc_extra_targets=vc-dm-log
vc_extra_host_targets=site-agent
vc_build powercut

work="$(mktemp -d)"
sim_pid=""
qemu_pid=""
cleanup() {
  vc_stop "$qemu_pid"
  vc_stop "$sim_pid"
  if [ -n "$keep" ]; then cp -a "$work/out/." "$keep/" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "power-cut: interrupted" >&2; exit 130' INT TERM
mkdir -p "$work/out"

# The kernel modules of the disk, ext4 and the log-writes target, each after
# those it depends on (from their .modinfo; the package has no modules.dep).
modules_dir="$(ls -d "$build"/guest/kernel/lib/modules/*/kernel | head -n1)"
declare -A module_path=()
while read -r path; do
  name="$(basename "$path" .ko)"
  module_path[${name//-/_}]="$path"
done < <(find "$modules_dir" -name '*.ko')
module_order=()
declare -A module_seen=()
add_module() {
  local name="${1//-/_}" dep
  [ -z "${module_seen[$name]:-}" ] || return 0
  module_seen[$name]=1
  [ -n "${module_path[$name]:-}" ] || die "the kernel package has no module $1"
  # objcopy writes a file of its own and renames it onto the output: never a
  # device path such as /dev/stdout.
  mipsel-linux-gnu-objcopy -O binary --only-section=.modinfo "${module_path[$name]}" "$work/modinfo"
  for dep in $(tr '\0' '\n' <"$work/modinfo" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$dep"
  done
  module_order+=(--module "${module_path[$name]}")
}
# The disks are IDE (the board's own PIIX4): behind virtio's PCI disk the
# guest's kernel held a write for good in about one replay boot in three.
# crc32c is asked for by name at mount (ext4's checksums), not a dependency.
for module in crc32c_generic ata_piix ext4 dm_log_writes; do add_module "$module"; done

cat >"$work/vc.conf" <<EOC
UART=$uart
CALIBRATE_MS=$calibrate_ms
REPLAY_ROUNDS=$replay_rounds
EOC
bash "$root/scripts/vc/make-initramfs.sh" --init "$root/scripts/vc/powercut-init.sh" "${module_order[@]}" \
  --program "$build/target/tests/vc/vc-dm-log" "$work/initrd.gz" "$build/guest" "$sysroot" \
  "$build/target" "$work/vc.conf" "$plugin_deb" "$tools_deb" || die "the initramfs could not be made"
echo "   $(du -k "$work/initrd.gz" | cut -f1) KiB, $((${#module_order[@]} / 2)) modules; kernel $(basename "$kernel")"

# boot NAME APPEND [DRIVE...]: one boot of the guest with its console in
# $work/out/NAME.console; returns once the emulator is started (qemu_pid).
boot() {
  local name="$1" append="$2"
  shift 2
  vc_start_sim "$work/line" "$work/out/$name.sim.log" --address 1 --seed "$seed"
  console="$work/out/$name.console"
  : >"$console"
  vc_qemu_args "$console" "$pty" "$work/initrd.gz" "$append"
  local drives=() index=0 image
  for image in "$@"; do
    drives+=(-drive "file=$image,format=raw,if=none,id=d$index,cache=unsafe"
             -device "ide-hd,drive=d$index,bus=ide.$index")
    index=$((index + 1))
  done
  qemu-system-mipsel "${qemu_args[@]}" "${drives[@]}" >"$work/out/$name.qemu.log" 2>&1 &
  qemu_pid=$!
}
# await WHAT LIMIT: until the console holds a line starting with WHAT, the
# emulator has ended, or LIMIT s (of this machine) have passed.
await() {
  local limit=$((SECONDS + $2))
  while ! grep -q "^$1" "$console" 2>/dev/null; do
    kill -0 "$qemu_pid" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$limit" ] || return 1
    sleep 0.1
  done
}
# The end of a boot: the emulator killed (a cut) or awaited (a power-off).
cut_now() { kill -KILL "$qemu_pid" 2>/dev/null || true; wait "$qemu_pid" 2>/dev/null || true; qemu_pid=""; }
finish_boot() {
  local limit=$((SECONDS + $1))
  while kill -0 "$qemu_pid" 2>/dev/null && [ "$SECONDS" -lt "$limit" ]; do sleep 0.2; done
  cut_now
}
after_boot() { vc_stop "$sim_pid"; sim_pid=""; tr -d '\r' <"$console" >"$console.txt"; }
guest_failures() { sed -n 's/^VC-FAIL //p' "$console.txt"; }
# The last round the polling agent logged after "run start" (0: none).
run_rounds() {
  awk '$1 == "VC-STEP" && index($0, "run start") { on = 1; next }
       on && match($0, /unit [0-9]+: round [0-9]+ in/) { split(substr($0, RSTART, RLENGTH), w, " "); n = w[4] }
       END { print n + 0 }' "$console.txt"
}
value() { sed -n "\$s/.*\\b$1=\\([^ ]*\\).*/\\1/p" "$2"; }
# last_step FILE: what the guest's last VC-STEP line in FILE says.
last_step() { grep '^VC-STEP' "$1" | tail -n1 | cut -d' ' -f3- || true; }
# count_stall SAYING: one more boot held in the guest's kernel, said for this boot.
count_stall() {
  stalls=$((stalls + 1))
  echo "   $name: $1"
}
# stalled_boot LAST: whether a boot that said no failure ended without its
# last step LAST, held in the guest's kernel (its own VC-STALL, or silent after
# its last step until the emulator was stopped). Counts it and says where
# (stall), with the tasks the kernel held.
stalled_boot() {
  stall=""
  ! grep -q "^VC-STEP [0-9.]* $1" "$console.txt" && [ -z "$(guest_failures)" ] || return 1
  stall="$(sed -n 's/^VC-STALL //p' "$console.txt" | tail -n1)"
  [ -n "$stall" ] || stall="the guest went silent after \"$(last_step "$console.txt")\""
  count_stall "stalled: $stall"
  sed -n 's/^VC-INFO held: /     held: /p' "$console.txt" | cut -c1-200
  return 0
}

failures=0
problem() { echo "power-cut: FAIL: $*" >&2; failures=$((failures + 1)); }
table="$work/out/cuts.txt"
printf '%-6s %3s %6s %7s %6s %5s %9s %6s %5s %8s %8s %s\n' mode cut "at s" "spoke s" rounds rows "committed" torn nul restart fromhist result >"$table"
total_cuts=0
stalls=0
spoke_times=()
rng_state="$seed"
# A seeded instant in [0, max_cut) s, in tenths: the same seed, the same cuts.
# Sets tenths (not in a subshell: the state must carry over).
next_instant() {
  rng_state=$(( (rng_state * 1103515245 + 12345) % 2147483648 ))
  tenths=$(( (rng_state / 65536) % (max_cut * 10) ))
}

for mode in $modes; do
  image="$work/out/$mode.img"
  rm -f "$image"
  mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 -L history "$image" 32M >/dev/null
  committed=0
  say "$mode: $cuts cuts, each 0 to $max_cut s after an agent's start"
  # The boots: the cuts, then a final one (booted again, up to three times, if
  # it stalls: the stall is a cut of its own, its image checked as any other).
  i=0
  last=$((cuts + 1))
  while [ "$i" -lt "$last" ]; do
    i=$((i + 1))
    phase=cut
    [ "$i" -le "$cuts" ] || phase=final
    name="$mode-$i"
    boot "$name" "vc.phase=$phase vc.journal=$mode" "$image"
    at="-"
    if [ "$phase" = cut ]; then
      # Odd cuts fall in the start (the repair, the first round), even ones while
      # the agent polls, whatever the guest's speed.
      anchor="restart start"
      [ $((i % 2)) -eq 1 ] || anchor="run start"
      if await "VC-STEP [0-9.]* $anchor" 120; then
        next_instant
        at="$((tenths / 10)).$((tenths % 10))"
        sleep "$at"
      elif grep -q "^VC-STEP [0-9.]* booted" "$console"; then
        # The guest's kernel stopped short of the agent (seen once in some 150
        # boots: no line after "booted", as a disk request never completed).
        # The cut falls there; its image is checked as any other.
        count_stall "the guest stalled after \"$(last_step "$console")\": cut there"
      else
        problem "$name: the guest never started the agent"
      fi
      cut_now
    else
      finish_boot 240
    fi
    after_boot
    if [ "$phase" = final ]; then
      if stalled_boot finished; then
        if [ "$last" -lt $((cuts + 3)) ]; then last=$((last + 1)); else problem "$name: the final boot stalled in three boots"; fi
      fi
    elif [ "$at" != - ] && grep -q '^VC-STALL' "$console.txt"; then
      # Held in the kernel before the instant came: the cut fell where it stood.
      count_stall "stalled: $(sed -n 's/^VC-STALL //p' "$console.txt" | tail -n1): cut there"
    fi
    while read -r line; do problem "$name: guest: $line"; done < <(guest_failures)
    spoke="$(sed -n 's/^VC-SPOKE //p' "$console.txt" | tail -n1)"
    slow="$(sed -n 's/^VC-INFO speed: .*waits x //p' "$console.txt")"
    if [ -n "$spoke" ]; then
      spoke_times+=("$spoke")
      awk -v s="$spoke" -v f="${slow:-1}" -v l="$speak_limit" 'BEGIN { exit !(s <= l * f) }' ||
        problem "$name: the restarted agent spoke after $spoke s (limit $speak_limit s x $slow)"
    fi
    restart_flag=()
    grep -q "^VC-STEP [0-9.]* restart kept" "$console.txt" && restart_flag=(--restart)
    rounds="$(run_rounds)"
    # The rows the guest saw committed: those of the restarted agent's clean
    # stop (checked below) and every round the polling agent logged.
    result="$work/$name.check"
    minimum="$committed"
    if python3 "$check" image "$image" "$work/check" "$minimum" "$((i - 1))" "${restart_flag[@]}" >"$result" 2>&1; then
      verdict=ok
    else
      verdict=FAIL
      sed -n 's/^problem: //p' "$result" | while read -r line; do echo "power-cut: FAIL: $name: $line" >&2; done
      failures=$((failures + 1))
    fi
    rows="$(value rows "$result")"
    restart_rows="$(value restart_rows "$result")"
    base="${restart_rows:-$committed}"
    # Every round logged after the restart's stop is a row beyond the kept ones.
    if [ "${#restart_flag[@]}" -gt 0 ] && [ "${rows:-0}" -lt $((base + rounds)) ]; then
      problem "$name: the history holds ${rows:-0} rows; the guest saw $((base + rounds)) committed"
      verdict=FAIL
    fi
    [ -z "$rows" ] || committed="$rows"
    [ "$phase" = cut ] && total_cuts=$((total_cuts + 1))
    printf '%-6s %3s %6s %7s %6s %5s %9s %6s %5s %8s %8s %s\n' "$mode" "$i" "$at" "${spoke:--}" "$rounds" \
      "${rows:--}" "$((base + rounds))" "$(value torn "$result")" "$(value nul "$result")" \
      "$(value promise "$result")" "$(value from_history "$result")" "$verdict" >>"$table"
    tail -n1 "$table"
  done
done

replayed=0
replay_failed=0
replay_figures=()
if [ "$replay_rounds" -gt 0 ]; then
  for mode in $modes; do
    name="$mode-replay"
    say "$mode: write-log replay of $replay_rounds rounds (every flush and FUA, $replay_random random prefixes)"
    image="$work/out/$name.img"
    # A boot that stalls in the guest's kernel (a sync that never returns
    # behind the log-writes target, at any step that writes) is booted again,
    # up to three times.
    for attempt in 1 2 3; do
      rm -f "$image" "$work/out/$name.log"
      mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 -L history "$image" 32M >/dev/null
      cp "$image" "$work/$name.start.img"
      truncate -s 512M "$work/out/$name.log"
      boot "$name" "vc.phase=replay vc.journal=$mode" "$image" "$work/out/$name.log"
      finish_boot $((120 + replay_rounds * 10))
      after_boot
      stalled_boot "replay logged" || break
      cp "$console.txt" "$work/out/$name.stall-$attempt.console.txt"
    done
    while read -r line; do problem "$name: guest: $line"; done < <(guest_failures)
    grep -q "^VC-STEP [0-9.]* replay logged" "$console.txt" || {
      [ -n "$(guest_failures)" ] || problem "$name: the guest stalled in three boots"
      continue
    }
    result="$work/$name.check"
    python3 "$check" replay "$work/out/$name.log" "$work/$name.start.img" "$work/replay" "$seed" "$replay_random" \
      >"$result" 2>&1 || problem "$name: $(grep -c '^state ' "$result") replayed states failed"
    grep '^state ' "$result" | head -n 10 | sed 's/^/   /' >&2 || true
    tail -n1 "$result" | sed 's/^/   /'
    states="$(value states "$result")"
    replayed=$((replayed + ${states:-0}))
    failed="$(value failed "$result")"
    replay_failed=$((replay_failed + ${failed:-0}))
    flushes="$(value steady_flushes "$result")"
    bytes="$(value steady_bytes "$result")"
    logged="$(value steady_rounds "$result")"
    if [ -n "$logged" ] && [ "$logged" -gt 0 ]; then
      replay_figures+=("$(awk -v m="$mode" -v f="$flushes" -v b="$bytes" -v r="$logged" 'BEGIN {
        printf "%s: %.2f flushes (syncs) and %.1f KiB written a round (%d rounds after the first, from the write log)", m, f / r, b / r / 1024, r }')")
    fi
    rm -f "$work/$name.start.img"
  done
fi

say "cuts (at: s after the restart check's start, odd cuts, or the polling agent's, even ones; spoke: its first round, s after its start, in the guest)"
cat "$table"
for figure in "${replay_figures[@]}"; do echo "   $figure"; done
if [ "${#spoke_times[@]}" -gt 0 ]; then
  printf '%s\n' "${spoke_times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
    printf "   start after a cut to first round (guest): median %.2f s, max %.2f s of %d starts\n", t[int((NR + 1) / 2)], t[NR], NR }'
fi
say "$((SECONDS - started)) s in all"
echo "totals: $total_cuts cuts in $(echo $modes | wc -w) journal mode(s), $replayed replayed states ($replay_failed failed), $stalls boot(s) stalled in the guest's kernel, $failures problem(s)"
if [ "$failures" -ne 0 ]; then
  echo "power-cut: $failures problem(s); the console logs: ${keep:-(run with --keep DIR to keep them)}" >&2
  exit 1
fi
echo "ok: every cut and every replayed state kept the history's committed rows and the publish file's promise"
