#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages. Does nothing when all of it is
# there already. Extra package names may be given as arguments.
set -euo pipefail

# groff and mandoc check the manual pages.
packages=(cmake make g++ pkg-config zlib1g-dev libdeflate-dev googletest libgtest-dev libgmock-dev
          libbenchmark-dev python3 groff-base mandoc "$@")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
