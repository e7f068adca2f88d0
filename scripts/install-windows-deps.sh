#!/usr/bin/env bash
# Installs what the Windows cross build and its runs under Wine need: the MinGW-w64 compiler
# (POSIX thread model), zlib built for it, what builds libdeflate for it from Debian's source
# package (make, dpkg-dev: scripts/windows-libdeflate.sh), and 64-bit Wine (with its recommended
# packages, which bring the launcher scripts and the libraries a console program may touch).
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev make dpkg-dev wine64)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y "${missing[@]}"
