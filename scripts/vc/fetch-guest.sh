#!/usr/bin/env bash
# The virtual controller's guest packages, fetched from Debian's archive for
# mipsel as scripts/deps/mipsel.sh fetches the sysroot's (apt with a state of
# its own; nothing is installed): Debian's MIPS Malta kernel, a static busybox,
# and the libraries the desk tools' package depends on besides the C and C++
# run-time (libmodbus5, libsqlite3-0, libjsoncpp25). Unpacked under DIR:
#   DIR/kernel/boot/vmlinux-*   DIR/busybox/bin/busybox   DIR/libs/usr/lib/...
# Does nothing once DIR/.packages lists them; remove DIR to fetch again.
# Usage: scripts/vc/fetch-guest.sh DIR
set -euo pipefail
dir="$(mkdir -p "${1:?usage: fetch-guest.sh DIR}" && cd "$1" && pwd)"
aptdir="$dir/apt"
kernel_meta=linux-image-4kc-malta
libraries=(libmodbus5 libsqlite3-0 libjsoncpp25)

if [ -f "$dir/.packages" ] && [ -n "$(ls "$dir"/kernel/boot/vmlinu* 2>/dev/null)" ] &&
   [ -x "$dir/busybox/bin/busybox" ]; then
  exit 0
fi

mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/debs"
: >"$aptdir/status"
apt_target=(-q
  -o "Dir::State=$aptdir" -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::State::status=$aptdir/status" -o "Dir::Cache=$aptdir/cache"
  -o APT::Architecture=mipsel -o APT::Architectures::=mipsel
  -o Acquire::Languages=none -o APT::Sandbox::User=root)
apt-get "${apt_target[@]}" update >/dev/null
# The meta package names the current kernel: linux-image-<version>-4kc-malta.
kernel="$(apt-cache "${apt_target[@]}" show "$kernel_meta" | sed -n 's/^Depends: //p' | head -n1 |
  tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -E '^linux-image-.*-4kc-malta$' | head -n1)"
[ -n "$kernel" ] || { echo "fetch-guest: no kernel package named by $kernel_meta" >&2; exit 1; }

rm -f "$aptdir/debs"/*.deb
(cd "$aptdir/debs" && apt-get "${apt_target[@]}" download "$kernel" busybox-static "${libraries[@]}")

rm -rf "$dir/kernel" "$dir/busybox" "$dir/libs"
: >"$dir/.packages.new"
for deb in "$aptdir/debs"/*.deb; do
  package="$(dpkg-deb -f "$deb" Package)"
  arch="$(dpkg-deb -f "$deb" Architecture)"
  [ "$arch" = mipsel ] || { echo "fetch-guest: $deb is for $arch" >&2; exit 1; }
  case "$package" in
    linux-image-*) dpkg-deb -x "$deb" "$dir/kernel" ;;
    busybox-static) dpkg-deb -x "$deb" "$dir/busybox" ;;
    *) dpkg-deb -x "$deb" "$dir/libs" ;;
  esac
  dpkg-deb --show --showformat='${Package} ${Version}\n' "$deb" >>"$dir/.packages.new"
done
mv "$dir/.packages.new" "$dir/.packages"
echo "guest packages in $dir:"
cat "$dir/.packages"
