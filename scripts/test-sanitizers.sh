#!/usr/bin/env bash
# Builds the whole test suite with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (or $VT_ASAN_BUILD_DIR) and runs it through CTest; then builds the libFuzzer targets
# into build-fuzz/ (or $VT_FUZZ_BUILD_DIR) and runs each for a short time:
#
#   scripts/test-sanitizers.sh [SECONDS-PER-FUZZ-TARGET]     (default 60; 0 skips fuzzing)
#
# Any sanitizer report, failed test or fuzz finding fails the script. On the 2-core CI machine the
# whole script takes about 15 minutes with the default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_ASAN_BUILD_DIR:-$root/build-asan}
seconds=${1:-${VT_FUZZ_SECONDS:-60}}
jobs=$(nproc)

"$root/scripts/install-deps.sh" clang libclang-rt-14-dev

# Every finding stops its process with a report; leaks count as findings too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

start=$SECONDS
# Warnings are the gcc build's business (scripts/test.sh); clang's own ones must not stop this run.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVT_SANITIZE=ON -DVT_WERROR=OFF >/dev/null
cmake --build "$build" -j"$jobs"
(cd "$build" && ctest --output-on-failure -j"$jobs")
echo "Sanitizer test suite: $((SECONDS - start)) s"

[ "$seconds" -gt 0 ] || exit 0
for target in record_reader packet_text utf integer_syntax; do
  "$root/scripts/fuzz.sh" "$target" "$seconds"
done
echo "Sanitizers and fuzzing: $((SECONDS - start)) s"
