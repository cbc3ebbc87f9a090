#!/bin/busybox sh
# /init of the virtual controller's guest (scripts/virtual-controller.sh): runs
# on Debian's Malta kernel from the initramfs alone. It installs the plug-in's
# and the desk tools' packages, probes the unit on the second UART, polls it
# for a few rounds with a publish file and a history, tries a second agent on
# the same port, and sends the files back over the console as base64 between
# markers. Every line for the host starts with "VC-". /vc/vc.conf (written by
# the host) sets ROUNDS, PROBE_ADDRESSES, UART and FIGURES.
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /var/lib/dpkg/info /var/lib/dpkg/updates
mount -t tmpfs tmpfs /tmp
: >/var/lib/dpkg/status
. /vc/vc.conf

uptime_s() { cut -d' ' -f1 /proc/uptime; }
step() { echo "VC-STEP $(uptime_s) $*"; }
fail() { echo "VC-FAIL $*"; }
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
step "probe start"
site-agent probe --no-log-time --plugin "$plugin" --port "$UART" --parity none \
  --address "$PROBE_ADDRESSES" >/tmp/probe.out 2>/tmp/probe.err
status=$?
step "probe end status $status"
sed 's/^/VC-LOG probe: /' /tmp/probe.out
[ "$status" -eq 0 ] || { sed 's/^/VC-LOG probe: /' /tmp/probe.err; fail "probe exited $status"; }
grep -q "address 1 at 9600 8N1" /tmp/probe.out || fail "probe did not find address 1 at 9600 8N1"

cat >/tmp/site.json <<CONF
{
  "lines": [{"name": "rs485", "port": "$UART"}],
  "units": [{"line": "rs485", "address": 1, "data_id": 1001}]
}
CONF
step "rounds start"
site-agent run --no-log-time --plugin "$plugin" --config /tmp/site.json --rounds "$ROUNDS" \
  --publish /tmp/published.jsonl --history /tmp/history.db >/tmp/agent.out 2>/tmp/agent.err &
agent=$!
# A second agent on the same port, once the first holds it, must be refused.
waited=0
while ! grep -q "round 1 in" /tmp/agent.err && kill -0 "$agent" 2>/dev/null && [ "$waited" -lt 300 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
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

if [ "${FIGURES:-0}" = 1 ]; then
  # Peak resident memory and CPU time of whole runs (busybox time: %M in KiB);
  # the CPU per round is the difference of a long and a short run.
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
  for run in "1 3" "1 13" "8 3"; do
    set -- $run
    rm -f /tmp/f.jsonl /tmp/f.db
    time -f "VC-FIGURE run units $1 rounds $2: elapsed %e s, user %U s, system %S s, max resident %M KiB" \
      site-agent run --no-log-time --plugin "$plugin" --config "/tmp/site-$1.json" --rounds "$2" \
      --publish /tmp/f.jsonl --history /tmp/f.db >/dev/null 2>/tmp/f.err ||
      { sed 's/^/VC-LOG figures: /' /tmp/f.err; fail "figures run ($run) failed"; }
  done
fi
finish
