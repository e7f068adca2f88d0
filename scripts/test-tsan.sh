#!/usr/bin/env bash
# Builds the whole test suite with clang and ThreadSanitizer into build-tsan/ (or
# $VT_TSAN_BUILD_DIR) and runs it through CTest, every case with one thread converting records and
# with four; then builds the record fuzzer under ThreadSanitizer into build-fuzz-tsan/ (or
# $VT_TSAN_FUZZ_BUILD_DIR) and runs it for a short time (it splits every input with threads too):
#
#   scripts/test-tsan.sh [SECONDS]     (default 30; 0 skips the fuzzer)
#
# Any data race or other ThreadSanitizer report, failed test or fuzz finding fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_TSAN_BUILD_DIR:-$root/build-tsan}
fuzz_build=${VT_TSAN_FUZZ_BUILD_DIR:-$root/build-fuzz-tsan}
seconds=${1:-${VT_TSAN_FUZZ_SECONDS:-30}}
jobs=$(nproc)

"$root/scripts/install-deps.sh" clang libclang-rt-14-dev

# A report stops its process with exit code 66, so that no race passes as a success.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}

start=$SECONDS
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_TSAN=ON \
  -DVT_WERROR=OFF -DVT_BUILD_BENCH=OFF -DVT_WINDOWS_EXE= >/dev/null
cmake --build "$build" -j"$jobs"
# Left out, with one thread as with four (the plain and the AddressSanitizer builds run them):
# - the file-size-limit sweep: under ThreadSanitizer the process is ended by SIGXFSZ although it
#   ignores that signal (the sanitizer's own signal handling);
# - the second stop signal: it counts on the run blocking in a full output pipe within 200 ms,
#   which a run slowed down this much may not have reached yet, so the first signal ends it.
(cd "$build" && ctest --output-on-failure -j"$jobs" \
  -E 'FaultsE2E\.AFullDiskAtAnyPoint|OutsideFaults\.ASecondStopSignalEndsTheRunAtOnce')
echo "ThreadSanitizer test suite: $((SECONDS - start)) s"

[ "$seconds" -gt 0 ] || exit 0
if [ ! -f "$fuzz_build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVT_FUZZ=ON -DVT_TSAN=ON -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF >/dev/null
fi
TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$root/fuzz/tsan.supp" VT_FUZZ_BUILD_DIR=$fuzz_build \
  "$root/scripts/fuzz.sh" record_reader "$seconds"
echo "ThreadSanitizer and the record fuzzer: $((SECONDS - start)) s"
