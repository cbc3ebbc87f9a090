#!/usr/bin/env bash
# The virtual controller: Debian's MIPS Malta kernel under qemu-system-mipsel,
# with an initramfs made here (a static busybox, the target's C and C++
# run-time, the libraries the desk tools depend on, the plug-in's and the desk
# tools' packages), no network and no disk. The guest's second UART is joined
# to a unit-sim on this machine's pseudo-terminal. In the guest the packages
# are installed with dpkg, site-agent probes the unit on the UART and polls it
# for three rounds with a publish file and a history, and a second agent on the
# same port must be refused. The files come back over the console and every
# record is checked whole against the simulator's registers (vc-record-check).
#
# Usage: scripts/virtual-controller.sh [--figures] [--timeout S] [--keep DIR]
#   --figures    also measure in the guest: the plug-in's load time, resident
#                memory with one and eight units, CPU time per round
#   --timeout S  hard limit of the emulator's run, in seconds (default 300;
#                with --figures 900)
#   --keep DIR   keep the console log and the files from the guest in DIR
# Builds into build-vc/ ($KPX_VC_BUILD_DIR); the build's lines go to
# build-vc/vc-build.log and are shown when something fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KPX_VC_BUILD_DIR:-$root/build-vc}"
uart=/dev/ttyS1 # Malta's second UART: the super I/O chip's port at 0x2f8
seed=7
rounds=3
local_seed=3   # the guest's own unit-sim, address 5
local_rounds=2
figures=0
limit=""
keep=""

usage() { sed -n '/^# Usage/,/^# Builds/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" | sed '$d'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --figures) figures=1; shift ;;
    --timeout) [ $# -ge 2 ] || { echo "virtual-controller: --timeout needs seconds" >&2; exit 2; }
               limit="$2"; shift 2 ;;
    --timeout=*) limit="${1#--timeout=}"; shift ;;
    --keep) [ $# -ge 2 ] || { echo "virtual-controller: --keep needs a directory" >&2; exit 2; }
            keep="$2"; shift 2 ;;
    --keep=*) keep="${1#--keep=}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "virtual-controller: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
if [ -z "$limit" ]; then limit=$((figures ? 900 : 300)); fi
[[ "$limit" =~ ^[1-9][0-9]*$ ]] || { echo "virtual-controller: --timeout '$limit' is no number of seconds" >&2; exit 2; }
if [ -n "$keep" ]; then mkdir -p "$keep" && keep="$(cd "$keep" && pwd)"; fi

say() { echo "== $*"; }
die() { echo "virtual-controller: FAIL: $*" >&2; exit 1; }
started=$SECONDS
mkdir -p "$build"
log="$build/vc-build.log"
: >"$log"
. "$root/scripts/vc/lib.sh"

say "packages (native, mipsel, vc), the guest's kernel and busybox; building unit-sim and the checker for this machine, the packages for the controller"
vc_build

work="$(mktemp -d)"
sim_pid=""
qemu_pid=""
cleanup() {
  vc_stop "$qemu_pid"
  vc_stop "$sim_pid"
  if [ -n "$keep" ] && [ -d "$work/out" ]; then cp -a "$work/out/." "$keep/"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "virtual-controller: interrupted" >&2; exit 130' INT TERM

say "initramfs: busybox, the run-time, libmodbus, SQLite, JsonCpp, the two packages"
mkdir -p "$work/out"
probe_addresses=1-3
sim_addresses=(--address 1)
if [ "$figures" = 1 ]; then
  for address in 2 3 4 5 6 7 8; do sim_addresses+=(--address "$address"); done
  probe_addresses=1-9
fi
cat >"$work/vc.conf" <<EOF
UART=$uart
ROUNDS=$rounds
PROBE_ADDRESSES=$probe_addresses
FIGURES=$figures
LOCAL_SEED=$local_seed
LOCAL_ROUNDS=$local_rounds
PATH=/usr/bin:/bin:/vc/bin
EOF
bash "$root/scripts/vc/make-initramfs.sh" "$work/initrd.gz" "$build/guest" "$sysroot" \
  "$build/target" "$work/vc.conf" "$plugin_deb" "$tools_deb" || die "the initramfs could not be made"
echo "   $(du -k "$work/initrd.gz" | cut -f1) KiB; kernel $(basename "$kernel")"

say "unit-sim: ${sim_addresses[*]} on a pseudo-terminal, paced at 9600 Bd"
# Paced at a fixed 9600, whatever the emulator makes of the guest UART's settings
# on this pty; the guest's agent holds the answer time check on its UART.
vc_start_sim "$work/line" "$work/out/unit-sim.log" "${sim_addresses[@]}" --seed "$seed"

say "qemu-system-mipsel: Malta, 256 MiB, console on ttyS0, $uart on $pty (limit ${limit} s)"
boot_started=$SECONDS
console="$work/out/console.log"
vc_qemu_args "$console" "$pty" "$work/initrd.gz" ""
timeout --kill-after=5 "$limit" qemu-system-mipsel "${qemu_args[@]}" >"$work/out/qemu.log" 2>&1 &
qemu_pid=$!
status=0
wait "$qemu_pid" || status=$?
qemu_pid=""
host_seconds=$((SECONDS - boot_started))
tr -d '\r' <"$console" >"$work/console.txt"

failures=0
problem() {
  echo "virtual-controller: FAIL: $*" >&2
  failures=$((failures + 1))
}
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  problem "the emulator ran past its limit of $limit s; the console's last lines:"
  tail -n 5 "$work/console.txt" | sed 's/^/   /' >&2
elif [ "$status" -ne 0 ]; then
  problem "qemu-system-mipsel exited $status: $(tail -n 3 "$work/out/qemu.log")"
fi
while read -r line; do
  problem "guest: $line"
done < <(sed -n 's/^VC-FAIL //p' "$work/console.txt")

# "VC-STEP UPTIME WHAT": the guest's uptime in seconds at each step.
at() { awk -v what="$1" '$1 == "VC-STEP" && index($0, what) { print $2; exit }' "$work/console.txt"; }
for step in booted installed "probe end status 0" "rounds end status 0" "local sim end status 0" finished; do
  [ -n "$(at "$step")" ] || problem "the guest never reported '$step'"
done

# The files between "VC-BEGIN NAME" and "VC-END NAME SHA256".
receive() {
  if ! grep -q "^VC-END $1 " "$work/console.txt"; then
    problem "$1 did not come back from the guest"
    return
  fi
  awk -v name="$1" '$1 == "VC-BEGIN" && $2 == name { inside = 1; next }
                    $1 == "VC-END" && $2 == name { inside = 0 } inside' "$work/console.txt" |
    base64 -d >"$work/out/$1" 2>/dev/null || { problem "$1 came back garbled"; return; }
  sent="$(awk -v name="$1" '$1 == "VC-END" && $2 == name { print $3 }' "$work/console.txt")"
  [ -n "$sent" ] && [ "$(sha256sum "$work/out/$1" | cut -d' ' -f1)" = "$sent" ] ||
    problem "$1 did not come back whole (checksum)"
}
receive published.jsonl
receive history.db
receive local.jsonl
if [ -s "$work/out/published.jsonl" ] && [ -s "$work/out/history.db" ]; then
  "$build/host/tests/vc/vc-record-check" --seed "$seed" --address 1 --data-id 1001 \
    --rounds "$rounds" --publish "$work/out/published.jsonl" --history "$work/out/history.db" ||
    problem "the records that came back are not what unit-sim served"
fi
if [ -s "$work/out/local.jsonl" ]; then
  "$build/host/tests/vc/vc-record-check" --seed "$local_seed" --address 5 --data-id 1005 \
    --rounds "$local_rounds" --publish "$work/out/local.jsonl" ||
    problem "the records from the guest's own unit-sim are not what it served"
fi

say "guest (uptime in s at each step, emulated):"
sed -n 's/^VC-\(STEP\|INFO\|FIGURE\) /   /p' "$work/console.txt"
sed -n -E 's/^VC-LOG ((probe: (probe of|answered|  address)|second agent|agent: unit).*)/   \1/p' "$work/console.txt"
booted="$(at booted)"
probe_start="$(at "probe start")"
probe_end="$(at "probe end")"
rounds_start="$(at "rounds start")"
rounds_end="$(at "rounds end")"
if [ -n "$booted" ] && [ -n "$probe_end" ] && [ -n "$rounds_end" ]; then
  awk -v b="$booted" -v ps="$probe_start" -v pe="$probe_end" -v rs="$rounds_start" -v re="$rounds_end" \
      -v n="$rounds" -v h="$host_seconds" 'BEGIN {
    printf "   times: boot to /init %.1f s, probe %.1f s, %d rounds %.1f s; emulator %d s in all\n",
           b, pe - ps, n, re - rs, h }'
fi
say "$((SECONDS - started)) s in all"
if [ "$failures" -ne 0 ]; then
  echo "virtual-controller: $failures problem(s); the console log: ${keep:-(run with --keep DIR to keep it)}" >&2
  exit 1
fi
echo "ok: probe, $rounds rounds and the port lock on the emulated controller; every record whole"
