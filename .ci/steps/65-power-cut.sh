#!/usr/bin/env bash
# The power-cut run's short form: 10 cuts in each journal mode and one
# write-log replay in each, on the virtual controller (11 to 12 minutes here
# once built, idle or on two loaded cores; scripts/power-cut.sh for the long
# form).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}"
exec bash "$root/scripts/power-cut.sh" --cuts 10 --max-cut 8 --replay-rounds 10 --replay-random 20
