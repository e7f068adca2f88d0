#!/usr/bin/env bash
# Builds the unit and end-to-end suites as another build type and runs them through CTest, every
# case with one thread converting records and with four:
#
#   scripts/test-build-type.sh BUILD-TYPE [CMAKE-OPTION...]
#
# into build-<build-type>/ (lower case; or $VT_BUILD_TYPE_DIR). What a user sees must not depend on
# the optimizer, and scripts/test.sh builds RelWithDebInfo only: CI runs this with Release (-O3),
# as a user who follows CMake's habits builds. Extra options go to CMake's configure step, say
# -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON or other compiler flags; give each such build a folder of
# its own, since CMake keeps an option in the folder until it is given again. Neither the Windows
# build nor the benchmarks are made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -lt 1 || $1 == -* ]]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
type=$1
shift
build=${VT_BUILD_TYPE_DIR:-$root/build-${type,,}}

start=$SECONDS
# Warnings are the RelWithDebInfo build's business (scripts/test.sh): at -O3 GCC 12 warns falsely
# inside the standard library's string concatenation (-Wrestrict).
VT_BUILD_DIR=$build "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE="$type" -DVT_BUILD_BENCH=OFF \
  -DVT_WINDOWS_EXE= -DVT_WERROR=OFF "$@"
echo "$type build: $((SECONDS - start)) s"
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
echo "$type build and its tests: $((SECONDS - start)) s"
