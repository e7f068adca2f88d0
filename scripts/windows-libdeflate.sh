#!/usr/bin/env bash
# Makes libdeflate ready for the Windows cross build: fetches its source package from Debian's
# package registry for the suite this machine runs, cross-builds it with MinGW-w64 as a static
# library and keeps it in BUILD_DIR/libdeflate/; later calls use what is kept there.
#
#   scripts/windows-libdeflate.sh BUILD_DIR
#
# Prints the CMake options that link it into the Windows programs, one a line: its header
# folder, the library, and a notice that states the version and license of the libraries they
# link (libdeflate as its source package's debian/copyright states it; zlib and the compiler's
# runtime libraries as their MinGW-w64 packages' copyright files do), which the zip's LICENSE.txt
# carries.
#
# The source package comes through a private apt configuration under BUILD_DIR (a deb-src entry
# for each of the machine's Debian suites): the machine's own apt configuration is not changed.
# Needs the MinGW-w64 compiler, make and dpkg-dev (scripts/install-windows-deps.sh installs them).
set -euo pipefail
if (($# != 1)); then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
mkdir -p "$1"
prefix=$(cd "$1" && pwd)/libdeflate
triple=x86_64-w64-mingw32
library=$prefix/lib/libdeflate.a

# What the suites' deb-src entries are made of: the machine's own Debian archives, or Debian's
# registry for the release in /etc/os-release where apt knows of none.
debian_archives() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 'Origin: Debian' \
    2>/dev/null | sort -u
}

fetch_source() {
  local work=$prefix/source
  local apt=$work/apt
  rm -rf "$work"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  local archives
  archives=$(debian_archives)
  if [[ -z $archives ]]; then
    # shellcheck disable=SC1091
    archives="http://deb.debian.org/debian/ $(. /etc/os-release && echo "$VERSION_CODENAME")"
  fi
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  while read -r uri suite; do
    echo "deb-src [signed-by=$keyring] $uri $suite main"
  done <<<"$archives" >"$apt/sources.list"
  local options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                 -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -qq)
  # Downloads land in folders of this build, which apt's own download user may not write.
  [[ $(id -u) -ne 0 ]] || options+=(-o APT::Sandbox::User=root)
  echo "Fetching libdeflate's source package from: ${archives//$'\n'/, }" >&2
  if ! apt-get "${options[@]}" update >&2 ||
    ! (cd "$work" && apt-get "${options[@]}" source libdeflate >&2); then
    echo "$0: cannot fetch libdeflate's source package from Debian's package registry" >&2
    exit 1
  fi
  rm -rf "$apt"
}

build_library() {
  local source
  source=$(find "$prefix/source" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*')
  local compiler
  compiler=$(command -v $triple-gcc-posix || command -v $triple-gcc)
  # Its own Makefile's static library for MinGW (libdeflatestatic.lib, an ar archive), with the
  # Makefile's own optimisation flags; the archiver named, as the Makefile cannot derive it from a
  # compiler name with a suffix.
  make -C "$source" -j"$(nproc)" CC="$compiler" AR=$triple-ar libdeflatestatic.lib >&2
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$source/libdeflate.h" "$prefix/include/"
  cp "$source/debian/copyright" "$prefix/copyright"
  dpkg-parsechangelog -l "$source/debian/changelog" -S Version >"$prefix/debian-version"
  sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$source/libdeflate.h" \
    >"$prefix/version"
  cp "$source/libdeflatestatic.lib" "$library.new"
  mv "$library.new" "$library"
  rm -rf "$prefix/source"
}

# States one library that comes whole from a Debian package, with that package's copyright file.
package_notice() {
  local what=$1 package=$2
  echo
  echo "$what, from Debian's package $package $(dpkg-query -W -f='${Version}' "$package")." \
    "Its copyright file:"
  echo
  cat "/usr/share/doc/$package/copyright"
}

write_notice() {
  {
    echo
    echo "Libraries linked into the programs"
    echo
    echo "libdeflate $(cat "$prefix/version"), built from Debian's source package libdeflate"
    echo "$(cat "$prefix/debian-version"). Its debian/copyright:"
    echo
    cat "$prefix/copyright"
    package_notice zlib libz-mingw-w64-dev
    # The programs are linked statically, so the compiler's runtime goes into them too.
    package_notice "The MinGW-w64 C runtime and winpthreads" mingw-w64-x86-64-dev
    package_notice "libstdc++ and libgcc (GCC Runtime Library Exception)" g++-mingw-w64-x86-64-posix
  } >"$prefix/NOTICE.txt"
}

if [[ ! -f $library ]]; then
  fetch_source
  build_library
fi
write_notice
echo "-DLIBDEFLATE_INCLUDE_DIR=$prefix/include"
echo "-DLIBDEFLATE_LIBRARY=$library"
echo "-DVT_LINKED_NOTICE=$prefix/NOTICE.txt"
