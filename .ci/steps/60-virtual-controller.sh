#!/usr/bin/env bash
# The virtual controller: the packages installed on Debian's Malta kernel under
# qemu-system-mipsel, probe, three rounds and the port lock on its real UART
# driver, the records checked whole on this machine (about a minute with the
# build; the emulator's run has a hard limit).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}"
exec bash "$root/scripts/virtual-controller.sh" --timeout 300
