#!/usr/bin/env bash
# Bounded libFuzzer runs (about a minute per target).
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/fuzz.sh"
