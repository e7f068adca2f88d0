#!/usr/bin/env bash
# Runs one fuzz target for a set time:
#
#   scripts/fuzz.sh TARGET SECONDS [extra libFuzzer options]
#
# TARGET is record_reader_fuzzer, packet_text_fuzzer, utf_fuzzer or integer_syntax_fuzzer (the
# "_fuzzer" may be left off). Builds the target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $VT_FUZZ_BUILD_DIR), seeds its corpus once from
# the sample-log generator and the hand-made inputs of fuzz/make_seeds.py, and runs it on one core.
# New inputs go to <build>/corpus/TARGET; a crashing input is saved under <build>/artifacts/ and
# the script exits non-zero. The last line is "TARGET: N executions in S s".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_FUZZ_BUILD_DIR:-$root/build-fuzz}

[ $# -ge 2 ] || { sed -n '2,11p' "$0" >&2; exit 2; }
target=${1%_fuzzer}_fuzzer
seconds=$2
shift 2
[ -f "$root/fuzz/$target.cpp" ] || { echo "fuzz.sh: no target $target" >&2; exit 2; }

"$root/scripts/install-deps.sh" clang libclang-rt-14-dev
# Two targets started together share the build folder and the seeds: the first to come makes
# them while the other waits, and neither sees the other's half-made files.
mkdir -p "$build"
exec 9>"$build/.prepare.lock"
flock 9
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVT_FUZZ=ON -DVT_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"${VT_BUILD_JOBS:-$(nproc)}" --target "$target" VTLogGenerator >/dev/null

seeds=$build/seeds
if [ ! -d "$seeds/$target" ]; then
  python3 "$root/fuzz/make_seeds.py" "$seeds.tmp" "$build/tools/VTLogGenerator"
  rm -rf "$seeds" && mv "$seeds.tmp" "$seeds"
fi
flock -u 9
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"

options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/"
         -rss_limit_mb=2048 -timeout=20)
stem=${target%_fuzzer}
[ -f "$root/fuzz/$stem.dict" ] && options+=(-dict="$root/fuzz/$stem.dict")
[ "$target" = record_reader_fuzzer ] && options+=(-max_len=16384)

log=$build/fuzz-$target.log
status=0
"$build/fuzz/$target" "${options[@]}" "$@" "$corpus" "$seeds/$target" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
if [ "$status" -ne 0 ]; then
  grep -E -A30 "ERROR|fuzz check failed|deadly signal" "$log" | head -60 >&2 || tail -40 "$log" >&2
  echo "$target: FAILED after ${runs:-?} executions (log: $log; input under $artifacts)" >&2
  exit 1
fi
echo "$target: ${runs:-0} executions in $seconds s"
