#!/usr/bin/env bash
# The plug-in and its suites for the controller (32-bit MIPS) under qemu-mipsel, and its package.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/test-mipsel.sh"
