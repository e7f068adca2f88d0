# What run.sh and instructions.sh share, so that both count and time the same build on the same
# logs: the Release build and the scratch folder, and the logs: packet and fixed-layout records of about 300 bytes (the packets in the writer's form, or
# the same messages as another writer may write them), compressed records of a few hundred to a
# few thousand bytes of text, packet records of about 1 MiB, and one packet record of the whole
# log. Needs $root, $build and $dir.

# bench_prepare WORK TARGET...: builds the programs (and the targets named) as Release in $build
# and sets $generator and $inflater; makes $dir absolute and $work, a fresh folder WORK in it.
bench_prepare() {
  local name=$1
  shift
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target VTFileSplitter VTLogGenerator vt_inflate_payloads \
    "$@" >/dev/null
  generator=$build/tools/VTLogGenerator
  inflater=$build/bench/vt_inflate_payloads
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  work=$dir/$name
  rm -rf "$work"
  mkdir -p "$work"
}

# kind -> the generator's options.
generator_options() {
  case "$1" in
    packet) echo "--mix packet --message-size tiny" ;;
    other) echo "--mix packet --message-size tiny --packet-form other" ;;
    whole) echo "--mix packet --message-size whole" ;;
    compressed) echo "--mix compressed --message-size small" ;;
    fixed) echo "--mix fixed --message-size tiny" ;;
    huge) echo "--mix packet --message-size huge" ;;
    *) echo "$(basename "$0"): unknown log kind $1" >&2; exit 2 ;;
  esac
}

# make_log KIND MIB: generates the log once and prints its path; a half-written one is never
# taken for a finished one.
make_log() {
  local log=$dir/$1-${2}m.vtl
  if [ ! -f "$log" ]; then
    echo "Generating $log ..." >&2
    # shellcheck disable=SC2046
    "$generator" --seed 1 --size-mib "$2" $(generator_options "$1") "$log.tmp" >/dev/null
    mv "$log.tmp" "$log"
  fi
  echo "$log"
}
