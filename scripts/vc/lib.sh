# The virtual controller's parts that scripts/virtual-controller.sh and
# scripts/power-cut.sh share: the build, the guest's unit-sim, the emulator's
# command line. Sourced; the caller sets root, build, log and a die function.

# Lines of a command go to $log, shown when it fails.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "$* failed (the whole log: $log)"
  fi
}

# Installs the packages (native, mipsel, vc and any groups named), fetches the
# guest, builds unit-sim and the checker for this machine and the packages for
# the controller (and any further programs named in vc_extra_host_targets and
# vc_extra_targets).
# Sets kernel, sysroot, plugin_deb, tools_deb, plugin_dir.
vc_build() {
  quietly bash "$root/scripts/install-deps.sh" native mipsel vc "$@"
  quietly bash "$root/scripts/vc/fetch-guest.sh" "$build/guest"
  sysroot="$root/build-sysroot/mipsel-linux-gnu"
  kernel="$(ls "$build"/guest/kernel/boot/vmlinu[xz]-* | head -n1)"
  local jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  quietly cmake -S "$root" -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  quietly cmake --build "$build/host" --parallel "$jobs" --target unit-sim vc-record-check ${vc_extra_host_targets:-}
  # The packages are built as the pkg preset builds them; install does not wait
  # for the test programs, which this build does not make.
  quietly cmake -S "$root" -B "$build/target" -G Ninja \
    --toolchain "$root/cmake/toolchains/mipsel-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_INSTALL_PREFIX=/usr
  quietly cmake --build "$build/target" --parallel "$jobs" \
    --target kpx7040_r4 site-agent unit-sim vc-load-time ${vc_extra_targets:-}
  rm -f "$build"/target/*.deb
  (cd "$build/target" && quietly cpack -G DEB)
  local version
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/target/CMakeCache.txt")"
  plugin_deb="$build/target/kpx7040-r4_${version}_mipsel.deb"
  tools_deb="$build/target/kpx7040-r4-tools_${version}_mipsel.deb"
  plugin_dir="/usr/$(sed -n 's/^KPX_PLUGIN_INSTALL_DIR:STRING=//p' "$build/target/CMakeCache.txt")"
  bash "$root/packaging/check-deb.sh" "$plugin_deb" mipsel "$plugin_dir" >>"$log" || die "the plug-in's package"
  bash "$root/packaging/check-tools-deb.sh" "$tools_deb" mipsel "$plugin_dir" >>"$log" || die "the desk tools' package"
}

# vc_start_sim LINK LOG ARG...: unit-sim on a pseudo-terminal at LINK, paced at
# 9600 Bd, in its own session so that the emulator's end of the line never
# signals it. Sets sim_pid and pty.
vc_start_sim() {
  local link="$1" simlog="$2"
  shift 2
  rm -f "$link"
  setsid "$build/host/sim/unit-sim" --link "$link" "$@" --pace 9600 2>"$simlog" &
  sim_pid=$!
  local _
  for _ in $(seq 100); do
    [ -L "$link" ] && break
    kill -0 "$sim_pid" 2>/dev/null || die "unit-sim did not start: $(cat "$simlog")"
    sleep 0.05
  done
  pty="$(readlink -f "$link")"
  [ -c "$pty" ] || die "unit-sim made no pseudo-terminal at $link"
}

# vc_stop PID: ends a program this script started, and waits for it.
vc_stop() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

# The emulator's arguments for a guest with the console in CONSOLE and the
# second UART on PTY: vc_qemu_args CONSOLE PTY INITRD APPEND (sets qemu_args).
vc_qemu_args() {
  qemu_args=(-M malta -m 256 -nodefaults -nic none -display none -no-reboot
    -kernel "$kernel" -initrd "$3"
    -append "console=ttyS0 rdinit=/init panic=-1 quiet loglevel=3 $4"
    -serial "file:$1" -serial "$2")
}
