#!/usr/bin/env bash
# Counts what VTFileSplitter does per input byte, free of the noise of timing: each bench log,
# generated at 16 MiB with the options of bench/run.sh, is split with one thread under
# cachegrind's branch simulation, and the instructions per input byte and the mispredicted
# branches per KiB are printed, with how many of its records went to the part as they stand,
# proven to be in the writer's own form (vt_proof_count). For the compressed log the count of
# libdeflate inflating the same payloads alone (vt_inflate_payloads --whole-buffer-only, counted
# inside libdeflate only) is printed beside it.
#
#   bench/instructions.sh [--dir DIR] [--size-mib M] [--logs LIST] [--splitter BIN]
#
#   --dir DIR       scratch folder for the logs (default $VT_BENCH_DIR or /tmp/vt-bench; shared
#                   with bench/run.sh, logs kept and reused)
#   --size-mib M    size of each log (default 16)
#   --logs LIST     comma-separated subset of packet,other,fixed,huge,compressed
#   --splitter BIN  count another VTFileSplitter binary (an earlier build) instead of this one's
#
# Builds Release into $VT_BENCH_BUILD_DIR (default build-bench/), as bench/run.sh does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BENCH_BUILD_DIR:-$root/build-bench}
dir=${VT_BENCH_DIR:-/tmp/vt-bench}
sizeMib=16
logs=packet,other,fixed,huge,compressed
splitter=

while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift ;;
    --size-mib) sizeMib=$2; shift ;;
    --logs) logs=$2; shift ;;
    --splitter) splitter=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "instructions.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/install-deps.sh" valgrind
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"
bench_prepare instructions vt_proof_count
splitter=${splitter:-$build/VTFileSplitter}
proofCount=$build/bench/vt_proof_count

# Runs a command under cachegrind, or with --in FUNCTION under callgrind counting only inside
# that function, with the same branch simulation; prints its instructions and its mispredicted
# branches (conditional and indirect).
count() {
  local out=$work/valgrind.out
  local tool=(--tool=cachegrind --cache-sim=no --cachegrind-out-file="$out")
  if [ "$1" = --in ]; then
    tool=(--tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect="$2")
    shift 2
  fi
  valgrind "${tool[@]}" --branch-sim=yes "$@" >/dev/null 2>"$work/valgrind.txt" ||
    { cat "$work/valgrind.txt" >&2; echo "instructions.sh: $* failed" >&2; exit 1; }
  awk '
    $1 == "events:" { for (i = 2; i <= NF; i++) column[$i] = i }
    $1 == "summary:" || $1 == "totals:" { print $column["Ir"], $column["Bcm"] + $column["Bim"] }' "$out"
}

# The splitter converts on the thread that reads and writes.
export VT_THREADS=1
printf '%-11s %10s %16s %18s %18s\n' log bytes "instructions/B" "mispredicts/KiB" "proven/records"
IFS=, read -r -a kinds <<<"$logs"
for kind in "${kinds[@]}"; do
  log=$(make_log "$kind" "$sizeMib")
  bytes=$(stat -c %s "$log")
  base=${log%.vtl}
  rm -f "$base"-[0-9][0-9][0-9][0-9].vtl
  read -r instructions mispredicts < <(count "$splitter" 20 "$log")
  rm -f "$base"-[0-9][0-9][0-9][0-9].vtl
  read -r _ records _ _ _ proven < <("$proofCount" "$log")
  line=$(awk -v i="$instructions" -v m="$mispredicts" -v b="$bytes" -v k="$kind" \
    -v p="$proven/$records" 'BEGIN { printf "%-11s %10d %16.2f %18.1f %18s", k, b, i / b, m / (b / 1024), p }')
  if [ "$kind" = compressed ]; then
    # Only what the inflater does, not the program's reading of the log around it.
    read -r alone aloneMispredicts < <(count --in libdeflate_zlib_decompress_ex \
      "$inflater" "$log" 1 --whole-buffer-only)
    line+=$(awk -v i="$alone" -v m="$aloneMispredicts" -v b="$bytes" \
      'BEGIN { printf "   (libdeflate alone %.2f, %.1f)", i / b, m / (b / 1024) }')
  fi
  echo "$line"
done
echo "One thread (VT_THREADS=1), valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes;"
echo "mispredicts: conditional and indirect branches, as cachegrind simulates them."
