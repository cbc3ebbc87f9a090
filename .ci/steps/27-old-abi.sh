#!/usr/bin/env bash
# The plug-in for an agent built with the pre-C++11 std::string as C++11,
# natively and for the controller, and every string ABI and standard against
# the size goal, the one export and its ceilings (scripts/test-old-abi.sh).
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/test-old-abi.sh"
