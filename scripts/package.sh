#!/usr/bin/env bash
# Makes the four packages into dist/ (or $VT_DIST_DIR):
#
#   vtfilesplitter_<version>_<arch>.deb               the Debian package, checked with lintian
#   vtfilesplitter-<version>-linux-<arch>.tar.gz      self-contained programs (statically linked,
#                                                     the C library included), their pages and
#                                                     documents, and the libraries' licenses
#   vtfilesplitter-<version>-1.<arch>.rpm             the same as an RPM, checked with rpmlint
#   vtfilesplitter-<version>-windows-x86_64.zip       the statically linked .exe files, README.md
#                                                     and LICENSE.txt
#
# Installs what it needs from Debian's packages (the build's, dpkg-dev, file, lintian, rpm and
# rpmlint, and the MinGW-w64 cross compiler), builds the Linux programs with Debian's own build
# flags, for the .deb into build-package/ and self-contained (VT_STATIC) into
# build-package-static/, and the Windows ones into build-package-windows/ (or
# $VT_PACKAGE_BUILD_DIR, $VT_PACKAGE_STATIC_BUILD_DIR and $VT_PACKAGE_WINDOWS_BUILD_DIR), and
# runs cpack in each. Fails when lintian reports an error or a warning, when rpmlint reports an
# error, when a self-contained program would load a library, or when a Windows program
# would need a DLL that Windows itself does not have. scripts/test-install.sh installs and runs
# what this makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${VT_DIST_DIR:-$root/dist}
build=${VT_PACKAGE_BUILD_DIR:-$root/build-package}
static_build=${VT_PACKAGE_STATIC_BUILD_DIR:-$root/build-package-static}
windows_build=${VT_PACKAGE_WINDOWS_BUILD_DIR:-$root/build-package-windows}
jobs=$(nproc)
cd "$root"

"$root/scripts/install-deps.sh" dpkg-dev file lintian rpm rpmlint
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

# Debian's build flags, hardening included, as a package built by Debian's own tools would have
# them. CMake reads no CPPFLAGS, so they go in front of the compiler flags. Both Linux builds
# compile alike; only the link differs.
debian_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
linux_options=("${options[@]}"
  -DCMAKE_CXX_FLAGS="$(debian_flags CPPFLAGS) $(debian_flags CXXFLAGS)"
  -DCMAKE_EXE_LINKER_FLAGS="$(debian_flags LDFLAGS)")

echo "== Linux, the .deb: $build"
cmake -S "$root" -B "$build" "${linux_options[@]}" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
make_packages "$build"

echo "== Linux, self-contained, the tarball and the RPM: $static_build"
cmake -S "$root" -B "$static_build" "${linux_options[@]}" -DVT_STATIC=ON >/dev/null
cmake --build "$static_build" -j"$jobs" >/dev/null
for program in "$static_build"/VTFileSplitter "$static_build"/tools/VTLog{Generator,Scanner}; do
  if [[ $(ldd "$program" 2>&1) != *"not a dynamic executable"* ]] ||
    ! file "$program" | grep -q 'statically linked'; then
    echo "$program is not statically linked" >&2
    exit 1
  fi
done
# The README names the versions of the libraries inside; they must be the ones linked.
readme=$(tr -s ' \n' ' ' <README.md)
while read -r library; do
  [[ $readme == *"$library"* ]] && continue
  echo "README.md does not name $library, which the self-contained programs carry" >&2
  exit 1
done < <(sed -n 's/^\(.*\), from Debian.s .*/\1/p' "$static_build/libraries/README" |
  sed 's/ (.*)//')
make_packages "$static_build"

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

rpm=$(ls "$dist"/vtfilesplitter-*.rpm)
echo "== rpmlint $(basename "$rpm")"
rpmlint_status=0
rpmlint --config "$root/packaging/rpmlint.toml" "$rpm" || rpmlint_status=$?
echo "(rpmlint exit code $rpmlint_status)"

echo "== Packages"
for file in "$dist"/vtfilesplitter[-_]*; do
  printf '%s  %s bytes\n' "${file#"$root"/}" "$(stat -c %s "$file")"
done
((lintian_status == 0)) || exit "$lintian_status"
exit "$rpmlint_status"
