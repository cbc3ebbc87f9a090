#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in and the stand-in agent, and
# runs one round of the plug-in on scripted answers, printing the published record.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KPX_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh" native
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target kpx7040_r4 kpx-demo
"$build/agent/demo/kpx-demo" "$build/plugin/kpx7040_r4.so"
