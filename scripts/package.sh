#!/usr/bin/env bash
# Makes the three packages into dist/ (or $VT_DIST_DIR):
#
#   vtfilesplitter_<version>_<arch>.deb               the Debian package, checked with lintian
#   vtfilesplitter-<version>-linux-<arch>.tar.gz      the same programs, pages and documents
#   vtfilesplitter-<version>-windows-x86_64.zip       the statically linked .exe files, README.md
#                                                     and LICENSE.txt
#
# Installs what it needs from Debian's packages (the build's, dpkg-dev, file and lintian, and the
# MinGW-w64 cross compiler), builds the Linux programs with Debian's own build flags into
# build-package/ and the Windows ones into build-package-windows/ (or $VT_PACKAGE_BUILD_DIR and
# $VT_PACKAGE_WINDOWS_BUILD_DIR), and runs cpack in each. Fails when lintian reports an error or
# a warning, or when a Windows program
# would need a DLL that Windows itself does not have. scripts/test-install.sh installs and runs
# what this makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${VT_DIST_DIR:-$root/dist}
build=${VT_PACKAGE_BUILD_DIR:-$root/build-package}
windows_build=${VT_PACKAGE_WINDOWS_BUILD_DIR:-$root/build-package-windows}
jobs=$(nproc)
cd "$root"

"$root/scripts/install-deps.sh" dpkg-dev file lintian
"$root/scripts/install-windows-deps.sh" >/dev/null

version=$(sed -n 's/^project(VTFileSplitter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(sed -n '1s/^vtfilesplitter (\([^)]*\)).*/\1/p' packaging/debian/changelog)
if [[ $changelog_version != "$version" ]]; then
  echo "packaging/debian/changelog: its newest entry is for $changelog_version, the project is" \
    "$version; add an entry for $version" >&2
  exit 1
fi

# The build options every package shares: the programs, their pages and documents, nothing else.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF)

# cpack leaves its packages and a working folder under the given folder; only the packages go on.
make_packages() {
  local folder=$1
  rm -rf "$folder/packages"
  cpack --config "$folder/CPackConfig.cmake" -B "$folder/packages" >/dev/null
  mv "$folder/packages"/vtfilesplitter[-_]* "$dist/"
}

mkdir -p "$dist"
rm -f "$dist"/vtfilesplitter[-_]*

echo "== Linux: $build"
# Debian's build flags, hardening included, as a package built by Debian's own tools would have
# them. CMake reads no CPPFLAGS, so they go in front of the compiler flags.
debian_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S "$root" -B "$build" "${options[@]}" \
  -DCMAKE_CXX_FLAGS="$(debian_flags CPPFLAGS) $(debian_flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(debian_flags LDFLAGS)" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
make_packages "$build"

echo "== Windows: $windows_build"
# libdeflate, cross-built from Debian's source package, and the notice of what is linked.
libdeflate=$("$root/scripts/windows-libdeflate.sh" "$windows_build")
mapfile -t libdeflate <<<"$libdeflate"
cmake -S "$root" -B "$windows_build" "${options[@]}" "${libdeflate[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$windows_build" -j"$jobs" >/dev/null
for exe in "$windows_build"/VTFileSplitter.exe "$windows_build"/tools/VTLog*.exe; do
  # The splitter and the scanner inflate compressed records as the Linux programs do (grep reads
  # all that nm lists: a pipe closed early would fail the check).
  if [[ $exe != */VTLogGenerator.exe ]] &&
    ! x86_64-w64-mingw32-nm "$exe" | grep ' T libdeflate_zlib_decompress_ex$' >/dev/null; then
    echo "$exe does not link libdeflate" >&2
    exit 1
  fi
  # Statically linked: nothing but Windows' own libraries may be asked for.
  foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
    sed 's/\.dll$//I' |
    grep -Eivx 'kernel32|msvcrt|advapi32|shell32|user32|ole32|oleaut32|ntdll|ucrtbase|api-ms-win-.*' ||
    true)
  if [[ -n $foreign ]]; then
    echo "$exe needs DLLs that Windows does not have: $foreign" >&2
    exit 1
  fi
done
make_packages "$windows_build"

deb=$(ls "$dist"/vtfilesplitter_*.deb)
echo "== lintian $(basename "$deb")"
lintian_status=0
lintian --info --display-info --pedantic --show-overrides --fail-on error,warning "$deb" ||
  lintian_status=$?
echo "(lintian exit code $lintian_status)"

echo "== Packages"
for file in "$dist"/vtfilesplitter[-_]*; do
  printf '%s  %s bytes\n' "${file#"$root"/}" "$(stat -c %s "$file")"
done
exit "$lintian_status"
