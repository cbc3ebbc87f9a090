#!/usr/bin/env bash
# The benchmarks, once and briefly, so that they keep building and running.
# No thresholds: the figures are recorded in bench/README.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/scripts/bench.sh" --smoke
