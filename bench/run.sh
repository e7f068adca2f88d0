#!/usr/bin/env bash
# Times VTFileSplitter, with one thread (VT_THREADS=1) and with all cores, against copying the
# same log (cat, the floor; and dd, which copies it through the process's memory as every tool
# that reads its input must) and against coreutils' split, on generated logs of six kinds, then
# runs the hot-path micro-benchmarks.
#
#   bench/run.sh [--quick] [--dir DIR] [--size-mib M] [--whole-mib W] [--rounds N]
#                [--logs LIST] [--baseline BIN] [--no-micro]
#
#   --quick         256 MiB logs, a 64 MiB record, 3 rounds (a smoke run)
#   --dir DIR       scratch folder for the logs and the outputs (default $VT_BENCH_DIR or
#                   /tmp/vt-bench); generated logs are kept there and reused by later runs
#   --size-mib M    size of each log (default 1024)
#   --whole-mib W   size of the one record of the "whole" log (default 256)
#   --rounds N      rounds of the commands, alternated (default 5); medians are reported
#   --logs LIST     comma-separated subset of packet,other,compressed,fixed,huge,whole
#   --baseline BIN  also time another VTFileSplitter binary (an earlier build) in the same rounds
#   --no-micro      skip the Google Benchmark program
#
# Builds Release into $VT_BENCH_BUILD_DIR (default build-bench/). The page cache cannot be
# dropped here, so every log is read once before its rounds and all commands run warm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BENCH_BUILD_DIR:-$root/build-bench}
dir=${VT_BENCH_DIR:-/tmp/vt-bench}
sizeMib=1024
wholeMib=256
rounds=5
logs=packet,other,compressed,fixed,huge,whole
micro=1
baseline=

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) sizeMib=256 wholeMib=64 rounds=3 ;;
    --whole-mib) wholeMib=$2; shift ;;
    --baseline) baseline=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift ;;
    --dir) dir=$2; shift ;;
    --size-mib) sizeMib=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --logs) logs=$2; shift ;;
    --no-micro) micro=0 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/install-deps.sh" time
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"
bench_prepare out vt_bench
splitter=$build/VTFileSplitter

# Runs a command under /usr/bin/time; prints "seconds peak-KiB". Wall time comes from the
# nanosecond clock, the peak resident set size from time's report.
measure() {
  local report=$work/time.txt start end status=0
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$report" "$@" || status=$?
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v kib="$(tail -n 1 "$report")" 'BEGIN { printf "%.4f %s\n", ns / 1e9, kib }'
  return $status
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

results=$work/results.txt
: >"$results"
IFS=, read -r -a kinds <<<"$logs"
for kind in "${kinds[@]}"; do
  generator_options "$kind" >/dev/null
  mib=$sizeMib
  [ "$kind" = whole ] && mib=$wholeMib
  log=$(make_log "$kind" "$mib")
  bytes=$(stat -c %s "$log")
  base=${log%.vtl}
  rm -f "$base"-[0-9][0-9][0-9][0-9].vtl
  cat "$log" >/dev/null
  echo "Timing $kind ($bytes bytes), $rounds rounds ..." >&2
  : >"$work/cat.txt" && : >"$work/dd.txt" && : >"$work/split.txt" && : >"$work/inflate.txt"
  : >"$work/vt1.txt" && : >"$work/vtn.txt"
  : >"$work/base.txt"
  for ((round = 1; round <= rounds; round++)); do
    measure sh -c 'exec cat "$1" >"$2"' sh "$log" "$dir/copy.vtl" >>"$work/cat.txt"
    rm -f "$dir/copy.vtl"
    measure dd if="$log" of="$dir/copy.vtl" bs=4M status=none >>"$work/dd.txt"
    rm -f "$dir/copy.vtl"
    measure split -b 20m "$log" "$dir/split-" >>"$work/split.txt"
    rm -f "$dir"/split-*
    # One thread, then all cores (VT_THREADS empty: one thread per core).
    for threads in 1 n; do
      measure sh -c 'VT_THREADS=$3 exec "$1" 20 "$2" >/dev/null' sh "$splitter" "$log" \
        "${threads#n}" >>"$work/vt$threads.txt" ||
        { echo "VTFileSplitter failed on $log" >&2; exit 1; }
      rm -f "$base"-[0-9][0-9][0-9][0-9].vtl
    done
    if [ -n "$baseline" ]; then
      measure sh -c 'exec "$1" 20 "$2" >/dev/null' sh "$baseline" "$log" >>"$work/base.txt" ||
        { echo "$baseline failed on $log" >&2; exit 1; }
      rm -f "$base"-[0-9][0-9][0-9][0-9].vtl
    fi
  done
  inflate=0 whole=0
  if [ "$kind" = compressed ]; then
    : >"$work/whole.txt"
    for ((round = 1; round <= rounds; round++)); do
      "$inflater" "$log" >"$work/inflater.txt"
      awk '$1 == "inflate_seconds" { print $2 }' "$work/inflater.txt" >>"$work/inflate.txt"
      awk '$1 == "whole_buffer_seconds" { print $2 }' "$work/inflater.txt" >>"$work/whole.txt"
    done
    inflate=$(median <"$work/inflate.txt")
    [ -s "$work/whole.txt" ] && whole=$(median <"$work/whole.txt")
  fi
  tools="cat dd split vt1 vtn"
  [ -n "$baseline" ] && tools="$tools base"
  for tool in $tools; do
    seconds=$(awk '{ print $1 }' "$work/$tool.txt" | median)
    peak=$(awk '{ print $2 }' "$work/$tool.txt" | sort -n | tail -n 1)
    echo "$kind $tool $bytes $seconds $peak $inflate $whole" >>"$results"
  done
done

echo
echo "Median of $rounds rounds; MB/s = 10^6 bytes per second; peak RSS from /usr/bin/time;"
echo "all cores: $(nproc) threads converting records beside one that reads the log and one that writes the parts."
awk '
  BEGIN { printf "%-11s %-28s %9s %9s %8s %10s\n", "log", "command", "seconds", "MB/s", "x cat", "peak MiB" }
  {
    kind = $1; tool = $2; bytes = $3; s = $4; peak = $5; inflate = $6; whole = $7
    if (tool == "cat") cat[kind] = s
    name = tool == "cat" ? "cat FILE > copy" : tool == "dd" ? "dd bs=4M (read, write)" : \
      tool == "split" ? "split -b 20m" : \
      tool == "vt1" ? "VTFileSplitter 20, 1 thread" : tool == "vtn" ? "VTFileSplitter 20, all cores" : \
      "baseline 20"
    printf "%-11s %-28s %9.3f %9.0f %8.2f %10.1f\n", kind, name, s, bytes / s / 1e6, s / cat[kind], peak / 1024
    if (tool == "vt1") vt1[kind] = s
    if (tool == "vtn") { vt[kind] = s; vtpeak[kind] = peak; inf[kind] = inflate; wb[kind] = whole }
    if (tool == "vt1" && peak > vtpeak[kind]) vtpeak[kind] = peak
    if (kind == "whole") wholebytes = bytes
  }
  END {
    print ""
    print "Speed-up of all cores over one thread:"
    for (k in vt) printf "  %-11s %.2f\n", k ":", vt1[k] / vt[k]
    print ""
    print "Targets, all cores (printed, not enforced):"
    if ("packet" in vt) printf "  packet:     %.2f x cat (target <= 2.2)\n", vt["packet"] / cat["packet"]
    if ("other" in vt) printf "  other:      %.2f x cat (target <= 3)\n", vt["other"] / cat["other"]
    if ("fixed" in vt) printf "  fixed:      %.2f x cat (target <= 2.2)\n", vt["fixed"] / cat["fixed"]
    if ("huge" in vt) printf "  huge:       %.2f x cat (target <= 1.3)\n", vt["huge"] / cat["huge"]
    if ("whole" in vt) printf "  whole:      peak RSS %.1f MiB for one record of %.1f MiB (target <= 2N + 16)\n", vtpeak["whole"] / 1024, wholebytes / 1048576
    if ("compressed" in vt) {
      alone = (wb["compressed"] > 0) ? wb["compressed"] : inf["compressed"]
      printf "  compressed: split %.3f s; cat %.3f s; one core inflating the payloads alone %.3f s (%s);\n", vt["compressed"], cat["compressed"], alone, (wb["compressed"] > 0 ? "libdeflate" : "zlib")
      printf "              target <= cat + 0.6 x that = %.3f s (zlib alone %.3f s)\n", cat["compressed"] + 0.6 * alone, inf["compressed"]
    }
    for (k in vtpeak) if (k != "huge" && k != "whole") printf "  %-11s peak RSS %.1f MiB, either thread count (target <= 32)\n", k ":", vtpeak[k] / 1024
  }' "$results"

if [ "$micro" = 1 ]; then
  echo
  "$build/bench/vt_bench" --benchmark_min_time=0.2
fi
