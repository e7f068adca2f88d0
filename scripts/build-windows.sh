#!/usr/bin/env bash
# Cross-builds the tool for 64-bit Windows into build-windows/ (or $VT_WINDOWS_BUILD_DIR):
# build-windows/VTFileSplitter.exe, statically linked with zlib and libdeflate (built from
# Debian's source package into build-windows/libdeflate/ the first time), runs on Windows and
# under Wine (scripts/wine-run.sh); beside it in build-windows/tests/windows/ the test helpers
# VTHoldFile.exe (holds a file open without sharing), VTRunCommandLine.exe (runs a raw command
# line) and VTStopRun.exe (stops a run with a console event). Extra arguments go to CMake's
# configure step. With VT_WINDOWS_TESTS=1 the Windows platform tests are built too, against a
# GoogleTest built for Windows from Debian's sources.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_WINDOWS_BUILD_DIR:-$root/build-windows}
"$root/scripts/install-windows-deps.sh"

libdeflate=$("$root/scripts/windows-libdeflate.sh" "$build")
mapfile -t libdeflate <<<"$libdeflate"
configure=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
           -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF "${libdeflate[@]}")
targets=(--target VTFileSplitter --target VTHoldFile --target VTRunCommandLine
         --target VTStopRun)
if [[ ${VT_WINDOWS_TESTS:-0} == 1 ]]; then
  "$root/scripts/install-deps.sh" >/dev/null
  gtest_src=/usr/src/googletest
  gtest_prefix=$build/googletest
  if [[ ! -f $gtest_prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
    cmake -S "$gtest_src" -B "$build/googletest-build" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF \
      -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
    cmake --build "$build/googletest-build" -j"$(nproc)" >/dev/null
    cmake --install "$build/googletest-build" >/dev/null
  fi
  configure+=(-DVT_BUILD_WINDOWS_TESTS=ON -DGTest_DIR="$gtest_prefix/lib/cmake/GTest")
  targets=()
fi

cmake -S "$root" -B "$build" "${configure[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
