#!/usr/bin/env bash
# The native suite under ASan+UBSan+LSan, and the loader tests under valgrind memcheck.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/test-sanitize.sh"
