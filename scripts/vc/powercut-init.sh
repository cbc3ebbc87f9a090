#!/bin/busybox sh
# /init of the power-cut run's guest (scripts/power-cut.sh), on the virtual
# controller's kernel and initramfs. The history and the publish file live on
# an ext4 disk (IDE, /dev/sda) that the host checks between boots. The
# kernel's command line says what this boot does:
#   vc.phase=cut     the restart check (the agent starts on the files left by the
#                    last cut, must speak; then stopped and its files copied to
#                    /data/restart, synced), then the agent polls until the host
#                    kills the emulator
#   vc.phase=final   the restart check alone, then a clean power-off
#   vc.phase=replay  the agent on a fresh disk behind a log-writes target (the log
#                    on a second disk), a mark in the log after each round it logged
#   vc.journal=wal|delete  the history's journal mode
# Every line for the host starts with "VC-"; the polling agent's log goes to the
# console as it is written (the guest's own record of committed rounds).
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin:/usr/sbin:/sbin:/vc/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /data /var/lib/dpkg/info /var/lib/dpkg/updates
mount -t tmpfs tmpfs /tmp
: >/var/lib/dpkg/status
. /vc/vc.conf

. /vc/guest-lib.sh
off() {
  step "finished"
  sync
  poweroff -f
  reboot -f
}
# state DIR: the state letter of the process or task at DIR (/proc/PID...); none when gone.
state() { cut -d' ' -f3 "$1/stat" 2>/dev/null; }
# ended PID: the process is gone (a zombie too: kill -0 finds it until waited for).
ended() {
  case "$(state "/proc/$1")" in "" | Z) return 0 ;; *) return 1 ;; esac
}
# held PID: a task of the process waits in the kernel (state D).
held() {
  for task in /proc/"$1"/task/*; do
    [ "$(state "$task")" != D ] || return 0
  done
  return 1
}
# stalled WHAT: a step of the write path never ended, so the kernel holds it:
# every task it holds (state D) with its stack, the agent's log, then a power-off
# without a sync (it would wait behind the same held commit).
stalled() {
  for task in /proc/[0-9]*/task/*; do
    [ "$(state "$task")" = D ] || continue
    echo "VC-INFO held: $task $(cut -d' ' -f2 "$task/stat") $(tr '\n' ' ' <"$task/stack" 2>/dev/null)"
  done
  for log in /tmp/agent.err /tmp/restart.err; do
    [ ! -f "$log" ] || sed "s/^/VC-LOG $(basename "$log" .err): /" "$log"
  done
  echo "VC-STALL $*"
  poweroff -n -f
  reboot -n -f
}
# bounded SECONDS WHAT COMMAND...: COMMAND's status, if it ends within SECONDS
# (scaled); a stall if it does not.
bounded() {
  limit="$1" what="$2"
  shift 2
  "$@" &
  child=$!
  wait_for "$limit" ended "$child" || stalled "$what did not end"
  wait "$child"
}
arg() { tr ' ' '\n' </proc/cmdline | sed -n "s/^vc\.$1=//p"; }
phase="$(arg phase)"
journal="$(arg journal)"
plugin=/usr/lib/site-agent/plugins/kpx7040_r4.so

calibrate
step "booted: phase $phase, journal $journal"

for module in $(cat /vc/modules/order); do
  insmod "/vc/modules/$module" 2>/tmp/insmod.err ||
    grep -q 'File exists' /tmp/insmod.err || fail "insmod $module: $(cat /tmp/insmod.err)"
done
wait_for 20 test -b /dev/sda || { fail "no /dev/sda"; off; }
if ! dpkg -i -F depends /debs/kpx7040-r4_*.deb /debs/kpx7040-r4-tools_*.deb >/tmp/dpkg.log 2>&1; then
  sed 's/^/VC-LOG dpkg: /' /tmp/dpkg.log
  fail "dpkg -i of the two packages failed"
  off
fi

disk=/dev/sda
if [ "$phase" = replay ]; then
  wait_for 20 test -b /dev/sdb || { fail "no /dev/sdb"; off; }
  # The two disks are probed side by side, so either may be sda: the log's is the larger.
  log=/dev/sdb
  if [ "$(cat /sys/block/sda/size)" -gt "$(cat /sys/block/sdb/size)" ]; then disk=/dev/sdb log=/dev/sda; fi
  vc-dm-log create logw "$disk" "$log" || { fail "no log-writes target"; off; }
  disk=/dev/dm-0 # devtmpfs names it so (no udev for /dev/mapper)
  wait_for 20 test -b "$disk" || { fail "no device of the log-writes target"; off; }
fi
mount -t ext4 "$disk" /data || { fail "mount of $disk failed"; off; }
step "mounted $disk"

cat >/tmp/site.json <<CONF
{
  "history_journal": "$journal",
  "lines": [{"name": "rs485", "port": "$UART"}],
  "units": [{"line": "rs485", "address": 1, "data_id": 1001, "interval_ms": 100}]
}
CONF
agent() { # the agent on the disk's files, its log on standard error; run with &
  exec site-agent run --no-log-time --plugin "$plugin" --config /tmp/site.json \
    --publish /data/published.jsonl --history /data/history.db "$@"
}

if [ "$phase" = replay ]; then
  vc-dm-log mark logw agent-start
  agent 2>/tmp/agent.err >/dev/null &
  pid=$!
  vc-dm-log watch logw /tmp/agent.err &
  watcher=$!
  step "replay agent start"
  spoke() { grep -q "round $REPLAY_ROUNDS in" /tmp/agent.err || ended "$pid"; }
  wait_for $((REPLAY_ROUNDS * 5)) spoke
  if ! grep -q "round $REPLAY_ROUNDS in" /tmp/agent.err; then
    # An agent that ended is a fault of its own; one still running, held.
    ended "$pid" || stalled "the agent did not reach round $REPLAY_ROUNDS"
    sed 's/^/VC-LOG agent: /' /tmp/agent.err
    fail "the agent ended before round $REPLAY_ROUNDS"
    off
  fi
  # Killed, not stopped: the write log ends as a cut would leave it. Every step
  # from here writes to the disk too, and the kernel may hold any of them.
  kill -KILL "$pid"
  wait_for 10 ended "$pid" || stalled "the killed agent did not end"
  wait "$pid"
  sleep 1
  kill "$watcher"
  bounded 30 "umount /data" umount /data || fail "umount /data failed"
  bounded 30 "removing the log-writes target" vc-dm-log remove logw || fail "removing the log-writes target failed"
  step "replay logged"
  off
fi

# The restart check: the agent on the files of the last cut must speak (its
# first round), having repaired the publish file; stopped, its files are kept.
rm -rf /data/restart
step "restart start"
started="$(uptime_s)"
agent 2>/tmp/restart.err >/dev/null &
pid=$!
spoke() { grep -q "round 1 in" /tmp/restart.err || ! kill -0 "$pid" 2>/dev/null; }
wait_for 60 spoke
if grep -q "round 1 in" /tmp/restart.err; then
  echo "VC-SPOKE $(awk -v a="$started" -v b="$(uptime_s)" 'BEGIN { printf "%.2f", b - a }')"
else
  # Held still after a while: the kernel's, not the agent's.
  held "$pid" && sleep 2 && held "$pid" && stalled "the restarted agent did not speak, held in the kernel"
  fail "the restarted agent did not speak"
fi
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
sed 's/^/VC-LOG restart: /' /tmp/restart.err
step "restart stopped status $status"
mkdir -p /data/restart
for file in /data/published.jsonl /data/history.db /data/history.db-wal /data/history.db-journal; do
  [ -f "$file" ] && cp "$file" /data/restart/
done
sync
step "restart kept"
if [ "$phase" = final ]; then
  umount /data
  off
fi

step "run start"
agent 2>/dev/console >/dev/null &
pid=$!
wait "$pid"
step "run ended status $?"
off
