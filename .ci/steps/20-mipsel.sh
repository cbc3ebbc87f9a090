#!/usr/bin/env bash
# The plug-in and its suites for the controller (32-bit MIPS) under qemu-mipsel, and the two
# packages (checked, and by lintian), built from the sysroot of their own; checks that nothing is
# installed for mipsel.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/test-mipsel.sh"
