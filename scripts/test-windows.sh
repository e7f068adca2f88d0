#!/usr/bin/env bash
# Cross-builds the tool with the Windows platform tests and runs them under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_WINDOWS_BUILD_DIR:-$root/build-windows}
VT_WINDOWS_TESTS=1 VT_WINDOWS_BUILD_DIR=$build "$root/scripts/build-windows.sh" ${CI:+-DVT_WERROR=ON}
ctest --test-dir "$build/tests/windows" --output-on-failure
