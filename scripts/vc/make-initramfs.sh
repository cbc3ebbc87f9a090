#!/usr/bin/env bash
# The virtual controller's initramfs (gzip'd cpio): busybox, the C and C++
# run-time the programs and libraries need (followed through their NEEDED
# entries, from the sysroot's /lib), the libraries fetched for the desk tools,
# the packages to install, vc-load-time, the guest's /init and its settings.
# Usage: scripts/vc/make-initramfs.sh [--init FILE] [--module KO]... [--program FILE]...
#          OUTPUT FETCHED_DIR SYSROOT TARGET_BUILD CONF DEB...
#   --init: the guest's /init (default guest-init.sh); --module: a kernel module,
#   copied to /vc/modules and listed in /vc/modules/order in the order given
#   (insmod's); --program: another target program for /vc/bin
#   FETCHED_DIR: scripts/vc/fetch-guest.sh's; TARGET_BUILD: the mipsel build
#   with the plug-in, the tools and vc-load-time; CONF: becomes /vc/vc.conf
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
init="$here/guest-init.sh"
modules=()
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --init) init="$2"; shift 2 ;;
    --module) modules+=("$2"); shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
output="$1"
fetched="$2"
sysroot="$3"
target="$4"
conf="$5"
shift 5

guest="$(mktemp -d)"
trap 'rm -rf "$guest"' EXIT
mkdir -p "$guest"/{bin,lib,proc,sys,dev,tmp,debs,vc/bin}
cp "$fetched/busybox/bin/busybox" "$guest/bin/busybox"
cp -a "$fetched/libs/." "$guest/"
cp "$@" "$guest/debs/"
cp "$target/tests/vc/vc-load-time" "$guest/vc/bin/"
cp "$conf" "$guest/vc/vc.conf"
cp "$init" "$guest/init"
cp "$here/guest-lib.sh" "$guest/vc/guest-lib.sh"
if [ "${#modules[@]}" -gt 0 ]; then
  mkdir -p "$guest/vc/modules"
  for module in "${modules[@]}"; do
    cp "$module" "$guest/vc/modules/"
    basename "$module" >>"$guest/vc/modules/order"
  done
fi
for program in "${programs[@]}"; do cp "$program" "$guest/vc/bin/"; done
chmod +x "$guest/init" "$guest/bin/busybox"

needed() { mipsel-linux-gnu-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p'; }
queue=(ld.so.1)
for file in "$target/agent/site/site-agent" "$target/sim/unit-sim" "$target/plugin/kpx7040_r4.so" \
            "$target/tests/vc/vc-load-time" "${programs[@]}" "$guest"/usr/lib/mipsel-linux-gnu/*.so.*; do
  mapfile -t -O "${#queue[@]}" queue < <(needed "$file")
done
declare -A copied=()
while [ "${#queue[@]}" -gt 0 ]; do
  name="${queue[0]}"
  queue=("${queue[@]:1}")
  [ -z "${copied[$name]:-}" ] || continue
  copied[$name]=1
  if [ -e "$sysroot/lib/$name" ]; then
    cp -L "$sysroot/lib/$name" "$guest/lib/$name"
    mapfile -t -O "${#queue[@]}" queue < <(needed "$guest/lib/$name")
  elif [ ! -e "$guest/usr/lib/mipsel-linux-gnu/$name" ]; then
    echo "make-initramfs: no $name in $sysroot/lib or the fetched libraries" >&2
    exit 1
  fi
done

(cd "$guest" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$output"
