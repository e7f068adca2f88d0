#!/usr/bin/env bash
# Builds everything and runs every test through CTest. Where the MinGW-w64 cross compiler and Wine
# are present (and always on CI, which installs them), the Windows build is made first and the
# same CTest run also covers it under Wine: the end-to-end cases as windows.<case> and the Win32
# platform tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$root/build}
windows_build=${VT_WINDOWS_BUILD_DIR:-$root/build-windows}

have_windows_tools() {
  { command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++; } >/dev/null &&
    { [[ -x /usr/lib/wine/wine64 ]] || command -v wine64 || command -v wine; } >/dev/null
}

if [[ -n ${CI:-} ]] || have_windows_tools; then
  VT_WINDOWS_TESTS=1 VT_WINDOWS_BUILD_DIR=$windows_build "$root/scripts/build-windows.sh" \
    ${CI:+-DVT_WERROR=ON}
  windows=(-DVT_WINDOWS_EXE="$windows_build/VTFileSplitter.exe")
  # Ctest lists the platform tests by running them under Wine, before any set-up test could make
  # Wine's prefix; so it is made here, out of every test's time and output.
  "$root/scripts/wine-run.sh" "$windows_build/VTFileSplitter.exe" >/dev/null
else
  echo "Windows tests skipped: no MinGW-w64 cross compiler or no Wine" \
    "(scripts/install-windows-deps.sh installs them)"
  windows=(-DVT_WINDOWS_EXE=)
fi

"$root/scripts/build.sh" ${CI:+-DVT_WERROR=ON} "${windows[@]}"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
