#!/usr/bin/env bash
# Builds everything and runs every test through CTest:
#
#   scripts/test.sh [--no-windows]
#
# The Windows build is made first and the same CTest run also covers it under Wine: the
# end-to-end cases as windows.<case> and the Win32 platform tests. The MinGW-w64 cross compiler
# and Wine are installed for it where apt is (scripts/install-windows-deps.sh; the first time
# takes a while). --no-windows, or VT_SKIP_WINDOWS=1, leaves the Windows build and its cases out
# for a quick run; so does a machine that has neither the tools nor apt, saying so in one line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$root/build}
windows_build=${VT_WINDOWS_BUILD_DIR:-$root/build-windows}

with_windows=1
[[ ${VT_SKIP_WINDOWS:-0} == 1 ]] && with_windows=0
for argument in "$@"; do
  case $argument in
    --no-windows) with_windows=0 ;;
    *) sed -n '2,10p' "$0" >&2; exit 2 ;;
  esac
done

have_windows_tools() {
  { command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++; } >/dev/null &&
    { [[ -x /usr/lib/wine/wine64 ]] || command -v wine64 || command -v wine; } >/dev/null
}

if ((with_windows)) && ! have_windows_tools && command -v apt-get >/dev/null; then
  "$root/scripts/install-windows-deps.sh" || {
    echo "Cannot install the Windows tools (as root or through sudo);" \
      "scripts/test.sh --no-windows runs the rest" >&2
    exit 1
  }
fi
if ((with_windows)) && { [[ -n ${CI:-} ]] || have_windows_tools; }; then
  VT_WINDOWS_TESTS=1 VT_WINDOWS_BUILD_DIR=$windows_build "$root/scripts/build-windows.sh" \
    ${CI:+-DVT_WERROR=ON}
  windows=(-DVT_WINDOWS_EXE="$windows_build/VTFileSplitter.exe")
  # Ctest lists the platform tests by running them under Wine, before any set-up test could make
  # Wine's prefix; so it is made here, out of every test's time and output.
  "$root/scripts/wine-run.sh" "$windows_build/VTFileSplitter.exe" >/dev/null
else
  if ((with_windows)); then
    echo "Windows tests skipped: no MinGW-w64 cross compiler or no Wine, and no apt to install them"
  else
    echo "Windows tests skipped (--no-windows or VT_SKIP_WINDOWS=1)"
  fi
  windows=(-DVT_WINDOWS_EXE=)
fi

"$root/scripts/build.sh" ${CI:+-DVT_WERROR=ON} "${windows[@]}"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
