# Sourced by the guests' /init (guest-init.sh, powercut-init.sh) as
# /vc/guest-lib.sh: the lines for the host, and waits that follow the guest's
# measured speed rather than fixed times (an emulator beside other work runs
# slower, and its clock does not slow down with it).
uptime_s() { cut -d' ' -f1 /proc/uptime; }
step() { echo "VC-STEP $(uptime_s) $*"; }
fail() { echo "VC-FAIL $*"; }

# Sets slow: how many times slower than the reference (CALIBRATE_MS, a fixed
# piece of shell work timed on an idle machine) this guest runs, at least 1.
calibrate() {
  local t0 i=0 ms
  t0="$(uptime_s)"
  while [ "$i" -lt 3000 ]; do i=$((i + 1)); done
  ms="$(awk -v a="$t0" -v b="$(uptime_s)" 'BEGIN { printf "%d", (b - a) * 1000 }')"
  slow="$(awk -v m="$ms" -v r="${CALIBRATE_MS:-400}" 'BEGIN { f = m / r; if (f < 1) f = 1; printf "%.2f", f }')"
  echo "VC-INFO speed: the calibration took $ms ms (reference ${CALIBRATE_MS:-400} ms): waits x $slow"
}
# scaled N: N times the factor, a whole number.
scaled() { awk -v n="$1" -v f="${slow:-1}" 'BEGIN { printf "%d", n * f + 0.5 }'; }
# wait_for SECONDS COMMAND...: until COMMAND holds, at most SECONDS x the factor.
wait_for() {
  local tenths
  tenths="$(scaled "$(($1 * 10))")"
  shift
  while ! "$@"; do
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
    tenths=$((tenths - 1))
  done
}
