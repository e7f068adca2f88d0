#!/usr/bin/env bash
# Builds the tool and runs it. With a part size and a file: splits that file. With nothing: makes
# a sample log of about 45 MiB in a folder of its own and splits it by 20 MiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$root/build}
targets="VTFileSplitter"
[ -f "$root/tools/CMakeLists.txt" ] && targets="$targets VTLogGenerator"
VT_BUILD_DIR=$build VT_TARGETS=$targets "$root/scripts/build.sh" >/dev/null
if [ $# -gt 0 ]; then
  exec "$build/VTFileSplitter" "$@"
fi
if [ ! -x "$build/tools/VTLogGenerator" ]; then
  exec "$build/VTFileSplitter"
fi
sample=${VT_SAMPLE_DIR:-$root/out/sample}
mkdir -p "$sample"
"$build/tools/VTLogGenerator" --seed 1 --size-mib 45 --mix all "$sample/Sample.vtl"
echo "Sample log: $sample/Sample.vtl ($(stat -c %s "$sample/Sample.vtl") bytes)"
exec "$build/VTFileSplitter" 20 "$sample/Sample.vtl"
