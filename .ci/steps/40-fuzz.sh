#!/usr/bin/env bash
# Bounded libFuzzer runs: 50 s per target (six targets), the whole step with its
# build at most eight minutes.
set -euo pipefail
export KPX_FUZZ_SECONDS="${KPX_FUZZ_SECONDS:-50}"
exec timeout --kill-after=30 480 bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/fuzz.sh"
