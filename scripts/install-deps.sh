#!/usr/bin/env bash
# Installs the Debian 12 packages of one or more groups: scripts/deps/GROUP.txt
# (a package a line) or scripts/deps/GROUP.sh (for installs that need steps).
# Usage: scripts/install-deps.sh GROUP...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export DEBIAN_FRONTEND=noninteractive

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

updated=0
apt_update_once() {
  if [ "$updated" -eq 0 ]; then "${sudo_cmd[@]}" apt-get update -q; updated=1; fi
}

for group in "$@"; do
  if [ -f "$here/deps/$group.sh" ]; then
    apt_update_once
    "${sudo_cmd[@]}" bash "$here/deps/$group.sh"
  elif [ -f "$here/deps/$group.txt" ]; then
    mapfile -t packages < <(grep -v '^\s*#' "$here/deps/$group.txt" | grep -v '^\s*$')
    # Skip the network when everything is already there.
    missing=()
    for package in "${packages[@]}"; do
      if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
      fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then continue; fi
    apt_update_once
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "install-deps: no package group '$group'" >&2
    exit 2
  fi
done
