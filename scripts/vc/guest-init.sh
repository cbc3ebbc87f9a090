#!/bin/busybox sh
# /init of the virtual controller's guest (scripts/virtual-controller.sh): runs
# on Debian's Malta kernel from the initramfs alone. It installs the plug-in's
# and the desk tools' packages, probes the unit on the second UART, polls it
# for a few rounds with a publish file and a history, tries a second agent on
# the same port, polls the packaged unit-sim on a pseudo-terminal of its own,
# and sends the files back over the console as base64 between markers. Every
# line for the host starts with "VC-". /vc/vc.conf (written by the host) sets
# UART, ROUNDS, PROBE_ADDRESSES, LOCAL_SEED, LOCAL_ROUNDS and FIGURES.
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mkdir -p /tmp /var/lib/dpkg/info /var/lib/dpkg/updates
mount -t tmpfs tmpfs /tmp
: >/var/lib/dpkg/status
. /vc/vc.conf

. /vc/guest-lib.sh
finish() {
  step "finished"
  sync
  poweroff -f
  reboot -f # the emulator runs with -no-reboot: either ends it
}
send_file() { # NAME PATH: the file as base64 between markers, and its checksum
  echo "VC-BEGIN $1"
  base64 "$2"
  echo "VC-END $1 $(sha256sum "$2" | cut -d' ' -f1)"
}
plugin=/usr/lib/site-agent/plugins/kpx7040_r4.so

calibrate
step "booted: $(uname -r) $(uname -m), $(grep -m1 'cpu model' /proc/cpuinfo | cut -d: -f2)"
grep -m1 -i "BogoMIPS" /proc/cpuinfo | sed 's/^/VC-INFO /'
echo "VC-INFO uart $UART: $(cat /proc/tty/driver/serial 2>/dev/null | grep "^${UART#/dev/ttyS}:" )"

# The packages as an integrator installs them; the C and C++ run-time and the
# libraries they depend on are in the initramfs already, not in dpkg's list.
if ! dpkg -i -F depends /debs/kpx7040-r4_*.deb /debs/kpx7040-r4-tools_*.deb >/tmp/dpkg.log 2>&1; then
  sed 's/^/VC-LOG dpkg: /' /tmp/dpkg.log
  fail "dpkg -i of the two packages failed"
  finish
fi
for file in "$plugin" /usr/bin/site-agent /usr/bin/unit-sim; do
  [ -f "$file" ] || fail "the packages did not install $file"
done
step "installed: $(dpkg -l 2>/dev/null | awk '/kpx7040/ { printf "%s %s; ", $2, $3 }')"

if [ "${FIGURES:-0}" = 1 ]; then
  echo "VC-FIGURE load $(vc-load-time "$plugin" 20)"
fi

# probe: the unit's address and settings on the real UART driver.
# Without --plugin: the installed agent loads the installed plug-in.
step "probe start"
# Each try's wait beyond the request's wire time follows the guest's speed: on
# a loaded machine the emulator stalls while unit-sim answers in time.
site-agent probe --no-log-time --port "$UART" --parity none \
  --address "$PROBE_ADDRESSES" --timeout-ms "$(scaled 100)" >/tmp/probe.out 2>/tmp/probe.err
status=$?
step "probe end status $status"
# Standard output is the configuration alone; the report is on standard error.
sed 's/^/VC-LOG probe: /' /tmp/probe.out /tmp/probe.err
[ "$status" -eq 0 ] || fail "probe exited $status"
grep -q "address 1 at 9600 8N1" /tmp/probe.err || fail "probe did not find address 1 at 9600 8N1"

cat >/tmp/site.json <<CONF
{
  "lines": [{"name": "rs485", "port": "$UART"}],
  "units": [{"line": "rs485", "address": 1, "data_id": 1001}]
}
CONF
step "rounds start"
site-agent run --no-log-time --config /tmp/site.json --rounds "$ROUNDS" \
  --publish /tmp/published.jsonl --history /tmp/history.db >/tmp/agent.out 2>/tmp/agent.err &
agent=$!
# A second agent on the same port, once the first holds it, must be refused.
first_round() { grep -q "round 1 in" /tmp/agent.err || ! kill -0 "$agent" 2>/dev/null; }
wait_for 30 first_round
site-agent run --no-log-time --plugin "$plugin" --config /tmp/site.json --rounds 1 \
  --publish /tmp/second.jsonl --history /tmp/second.db >/tmp/second.out 2>/tmp/second.err
second=$?
sed 's/^/VC-LOG second agent: /' /tmp/second.err
if [ "$second" -ne 1 ] || ! grep -q "port $UART is in use by another program" /tmp/second.err; then
  fail "a second agent on $UART was not refused (status $second)"
fi
[ ! -e /tmp/second.jsonl ] || fail "the refused agent left a publish file"
wait "$agent"
status=$?
step "rounds end status $status"
sed 's/^/VC-LOG agent: /' /tmp/agent.err
[ "$status" -eq 0 ] || fail "site-agent run exited $status"

send_file published.jsonl /tmp/published.jsonl
send_file history.db /tmp/history.db

# The packaged unit-sim on the guest's own pseudo-terminal, polled by site-agent:
# the simulator runs on the target too.
step "local sim start"
unit-sim --link /tmp/sim-line --address 5 --seed "$LOCAL_SEED" 2>/tmp/sim.err &
sim=$!
sim_ready() { [ -L /tmp/sim-line ] || ! kill -0 "$sim" 2>/dev/null; }
wait_for 10 sim_ready
cat >/tmp/local.json <<CONF
{
  "lines": [{"name": "pty", "port": "/tmp/sim-line"}],
  "units": [{"line": "pty", "address": 5, "data_id": 1005}]
}
CONF
# At the defaults: the simulator paces its answers at the port's 9600 baud, and on
# a pseudo-terminal the line's answer time check is off ("auto").
site-agent run --no-log-time --plugin "$plugin" --config /tmp/local.json --rounds "$LOCAL_ROUNDS" \
  --duration "$(scaled 60)" --publish /tmp/local.jsonl >/dev/null 2>/tmp/local.err
status=$?
kill "$sim" 2>/dev/null
wait "$sim"
step "local sim end status $status"
if [ "$status" -ne 0 ]; then
  sed 's/^/VC-LOG local: /' /tmp/sim.err /tmp/local.err
  fail "site-agent run against the guest's own unit-sim exited $status"
fi
[ -f /tmp/local.jsonl ] && send_file local.jsonl /tmp/local.jsonl

if [ "${FIGURES:-0}" = 1 ]; then
  # Resident memory with one and with eight units on the line; CPU time per
  # round of one unit, from a long run without its start-up.
  for units in 1 8; do
    {
      echo '{"lines": [{"name": "rs485", "port": "'"$UART"'"}], "units": ['
      i=1
      while [ "$i" -le "$units" ]; do
        [ "$i" -gt 1 ] && echo ','
        echo '{"line": "rs485", "address": '"$i"', "data_id": '"$((1000 + i))"'}'
        i=$((i + 1))
      done
      echo ']}'
    } >/tmp/site-$units.json
  done
  # UNITS ROUNDS: one run; its memory from /proc while it runs (the last
  # sample: the peak and what is resident at the end), its CPU time (clock
  # ticks of 10 ms) from the end of round 3 to its exit, per round.
  measure() {
    rm -f /tmp/f.jsonl /tmp/f.db /tmp/f.err
    site-agent run --no-log-time --plugin "$plugin" --config "/tmp/site-$1.json" --rounds "$2" \
      --publish /tmp/f.jsonl --history /tmp/f.db >/dev/null 2>/tmp/f.err &
    pid=$!
    memory=""
    ticks_at_3=""
    ticks=0
    while kill -0 "$pid" 2>/dev/null; do
      sample="$(grep -E '^(VmHWM|VmRSS|RssAnon|RssFile|RssShmem):' "/proc/$pid/status" 2>/dev/null | tr -s ' \t' ' ' | tr '\n' ' ')"
      now="$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null)"
      if [ -n "$sample" ] && [ -n "$now" ]; then
        memory="$sample"
        ticks="$now"
        if [ -z "$ticks_at_3" ] && grep -q "round 3 in" /tmp/f.err; then ticks_at_3="$now"; fi
      fi
      sleep 0.2
    done
    wait "$pid" || { sed 's/^/VC-LOG figures: /' /tmp/f.err; fail "figures run ($1 units, $2 rounds) failed"; }
    echo "VC-FIGURE memory, $1 unit(s): $memory"
    echo "VC-FIGURE records, $1 unit(s): $(wc -l </tmp/f.jsonl) published"
    if [ "$1" = 1 ]; then
      echo "VC-FIGURE cpu per round, 1 unit: $((ticks - ${ticks_at_3:-0})) ticks of 10 ms over rounds 4 to $2"
    fi
  }
  measure 1 23
  measure 8 5
fi
finish
