#!/usr/bin/env bash
# Builds everything and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" ${CI:+-DVT_WERROR=ON}
cd "$build"
ctest --output-on-failure -j"$(nproc)"
