#!/usr/bin/env bash
# Tests the packages as a user meets them (CI runs it after the test suites):
#
#   scripts/test-install.sh [--no-package]
#
# Makes the packages with scripts/package.sh (--no-package takes those already in dist/), then
#   - installs the .deb with apt, splits a 45 MiB log made by the installed VTLogGenerator with
#     the installed VTFileSplitter (three parts, exit code 0), checks the parts with the installed
#     VTLogScanner and finds the manual pages with man -w; then purges the package and checks
#     that nothing of it is left;
#   - unpacks the tarball into an empty root (a folder that holds nothing else: no /dev, /proc,
#     /etc or libraries) and, chrooted there, makes the same log and the same parts with its
#     programs, byte for byte;
#   - checks the RPM's file list and that it asks for nothing, installs it with rpm into a
#     scratch root, and, chrooted there, makes the same parts again; then erases it;
#   - unpacks the zip into an empty folder and runs its .exe files there under Wine: the same log
#     and the same parts, byte for byte.
# It changes this machine (root or sudo, which chroot needs too): the package vtfilesplitter is
# installed, then purged, also when a check fails. It refuses to start while the package is
# installed already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${VT_DIST_DIR:-$root/dist}
package=vtfilesplitter
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "test-install: FAILED: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; }

case ${1:-} in
  --no-package) ;;
  "") "$root/scripts/package.sh" ;;
  *) sed -n '2,20p' "$0" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh" man-db unzip rpm file
"$root/scripts/install-windows-deps.sh" >/dev/null

version=$(sed -n 's/^project(VTFileSplitter VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb=$(echo "$dist/${package}_${version}_"*.deb)
tarball=$(echo "$dist/$package-$version-linux-"*.tar.gz)
rpm=$(echo "$dist/$package-$version-1."*.rpm)
zip=$dist/$package-$version-windows-x86_64.zip
for file in "$deb" "$tarball" "$rpm" "$zip"; do
  [[ -f $file ]] || fail "no package $file"
done
installed && fail "$package is installed already; remove it first (apt-get purge $package)"

work=$(mktemp -d)
cleanup() {
  if installed; then $sudo apt-get purge -y -qq "$package" >/dev/null || true; fi
  $sudo rm -rf "$work"
}
trap cleanup EXIT

# Splits Sample.vtl of the current folder by 20 and checks that it made three parts and said so.
# $1: the folder the part lines name, as the program writes it; $2: its delimiter; then the
# program (after its runner, if any).
expect_three_parts() {
  local shown=$1 delimiter=$2
  shift 2
  local -a program=("$@")
  local output status=0
  output=$("${program[@]}" 20 Sample.vtl) || status=$?
  [[ $status -eq 0 ]] || fail "${program[*]} 20 Sample.vtl: exit code $status: $output"
  local expected=""
  for part in 1 2 3; do
    expected+=$(printf 'Part %-8s%s%s%s\r\n' "$part:" "$shown" "$delimiter" \
      "Sample-000$part.vtl")$'\n'
  done
  [[ "$output"$'\n' == "$expected" ]] ||
    fail "${program[*]}: part lines"$'\n'"$output"$'\n'"expected"$'\n'"$expected"
  [[ ! -e Sample-0004.vtl ]] || fail "${program[*]}: a fourth part"
}

# --- The Debian package, installed with apt -------------------------------------------------
# A minimal image may tell dpkg to leave manual pages out (path-exclude in dpkg's configuration);
# then no package's pages are installed, and man -w cannot find ours. That is the machine's
# choice, not the package's: ours are installed anyway (path-include, the last filter wins), and
# a line says so.
dpkg_options=()
excluded() {
  local path=$1 verdict=include line pattern
  while read -r line; do
    pattern=${line#*[ =]}
    # shellcheck disable=SC2053 # the pattern is a glob, as dpkg's are
    case $line in
      path-exclude*) [[ $path == $pattern ]] && verdict=exclude ;;
      path-include*) [[ $path == $pattern ]] && verdict=include ;;
    esac
  done < <(cat /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* 2>/dev/null | grep -E '^path-(ex|in)clude')
  [[ $verdict == exclude ]]
}
for path in /usr/share/man/man1/VTFileSplitter.1.gz /usr/share/doc/$package/README.md; do
  if excluded "$path"; then
    echo "note: dpkg's configuration leaves out $(dirname "$path")/; installing this package's" \
      "files there anyway"
    dpkg_options+=(-o "DPkg::Options::=--path-include=$(dirname "$path")/*")
  fi
done

# apt fetches even a local file as its own unprivileged user.
chmod 755 "$work"
cp "$deb" "$work/"
chmod 644 "$work/$(basename "$deb")"
$sudo apt-get install -y -qq "${dpkg_options[@]}" "$work/$(basename "$deb")" >/dev/null
installed || fail "apt-get install $deb"
[[ $(dpkg-query -W -f='${Version}' "$package") == "$version" ]] || fail "installed version"
depends=$(dpkg-query -W -f='${Depends}' "$package")
for runtime in libc6 libstdc++6 zlib1g libdeflate0; do
  [[ $depends == *"$runtime "* || $depends == *"$runtime," || $depends == *"$runtime" ]] ||
    fail "Depends does not name $runtime: $depends"
done
ok "apt-get install $(basename "$deb"); Depends: $depends"

for program in VTFileSplitter VTLogGenerator VTLogScanner; do
  [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not /usr/bin/$program"
  page=$(man -w "$program") || fail "man -w $program finds no page"
  [[ $page == /usr/share/man/man1/$program.1.gz ]] || fail "man -w $program: $page"
done
MANPAGER=cat MANWIDTH=80 man VTFileSplitter 2>&1 | grep -q 'Invalid Part Size' ||
  fail "man VTFileSplitter does not show the page"
ok "man -w finds /usr/share/man/man1/{VTFileSplitter,VTLogGenerator,VTLogScanner}.1.gz"

mkdir "$work/deb" && cd "$work/deb"
/usr/bin/VTLogGenerator --seed 1 --size-mib 45 --mix all Sample.vtl >/dev/null
expect_three_parts "$PWD" / /usr/bin/VTFileSplitter
for part in 1 2 3; do
  /usr/bin/VTLogScanner --check "Sample-000$part.vtl" >/dev/null ||
    fail "VTLogScanner --check Sample-000$part.vtl"
done
/usr/bin/VTLogGenerator --help | grep -q '^Usage: VTLogGenerator' || fail "VTLogGenerator --help"
ok "the installed programs: a 45 MiB log split by 20 into three clean parts, exit code 0"

dpkg -L "$package" >"$work/files"
$sudo apt-get purge -y -qq "$package" >/dev/null
if installed || dpkg-query -W "$package" >/dev/null 2>&1; then fail "apt-get purge $package"; fi
left=()
while read -r path; do
  [[ -e $path || -L $path ]] || continue
  # A folder that other packages share stays; anything else is left behind.
  [[ -d $path && ! -L $path ]] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  left+=("$path")
done <"$work/files"
((${#left[@]} == 0)) || fail "left behind after apt-get purge: ${left[*]}"
ok "apt-get purge $package: none of its $(wc -l <"$work/files") paths is left but shared folders"

# --- The tarball, in an empty root ----------------------------------------------------------
# Its programs must need nothing but the kernel. They run chrooted in a folder that holds only the
# unpacked tarball and the log: no C library or loader, no /dev (not even /dev/null), no /proc or
# /sys, no /etc, no locales. Four threads, whatever this machine has, so that the threads of the
# C library inside are used.
empty_root=$work/empty-root
mkdir "$empty_root" && tar -xzf "$tarball" -C "$empty_root"
folder=$(cd "$empty_root" && echo "$package-$version-linux-"*)
for file in bin/VTFileSplitter bin/VTLogGenerator bin/VTLogScanner share/man/man1/VTFileSplitter.1.gz \
  share/man/man1/VTLogGenerator.1.gz share/man/man1/VTLogScanner.1.gz \
  share/doc/$package/README.md share/doc/$package/LICENSE share/doc/$package/libraries/README; do
  [[ -f $empty_root/$folder/$file ]] || fail "$(basename "$tarball") has no $file"
done
for program in VTFileSplitter VTLogGenerator VTLogScanner; do
  path=$empty_root/$folder/bin/$program
  echo "file bin/$program: $(file -b "$path")"
  echo "ldd bin/$program: $(ldd "$path" 2>&1 | xargs)"
  [[ $(ldd "$path" 2>&1) == *"not a dynamic executable"* ]] || fail "bin/$program loads libraries"
done
in_empty_root() { $sudo env VT_THREADS=4 chroot "$empty_root" "$@"; }
in_empty_root "/$folder/bin/VTLogGenerator" --seed 1 --size-mib 45 --mix all Sample.vtl >/dev/null ||
  fail "the tarball's VTLogGenerator in an empty root"
cmp -s "$empty_root/Sample.vtl" "$work/deb/Sample.vtl" ||
  fail "the tarball's VTLogGenerator made another log"
cd "$empty_root"
expect_three_parts "" / in_empty_root "/$folder/bin/VTFileSplitter"
for part in 1 2 3; do
  cmp -s "Sample-000$part.vtl" "$work/deb/Sample-000$part.vtl" ||
    fail "the tarball's part $part differs"
  in_empty_root "/$folder/bin/VTLogScanner" --check "Sample-000$part.vtl" >/dev/null ||
    fail "the tarball's VTLogScanner --check Sample-000$part.vtl"
done
echo "the empty root held: $(printf '%s ' *)"
ok "$(basename "$tarball"): in an empty root the same log and the same three parts"

# --- The RPM, installed into a scratch root ---------------------------------------------------
# Nothing is asked for but what rpm itself provides (its rpmlib() features), so it installs on
# any RPM system, and into a root that holds nothing else. Debian's rpm would warn that alien is
# the way to install RPMs on Debian (--force-debian says that this root is not Debian).
requires=$(rpm -qp --requires "$rpm" 2>/dev/null | grep -v '^rpmlib(' || true)
[[ -z $requires ]] || fail "$(basename "$rpm") asks for $requires"
# The tarball's files under /usr, and of the folders only the package's own.
rpm_listing() { rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" 2>/dev/null; }
files=$(rpm_listing | sed -n 's/^-[^ ]* //p' | sort | xargs)
expected=$(cd "$empty_root/$folder" && find . -type f | sed 's|^\.|/usr|' | sort | xargs)
[[ $files == "$expected" ]] || fail "$(basename "$rpm") holds $files"$'\n'"expected $expected"
folders=$(rpm_listing | sed -n 's/^d[^ ]* //p' | xargs)
[[ $folders == "/usr/share/doc/$package /usr/share/doc/$package/libraries" ]] ||
  fail "$(basename "$rpm") owns the folders $folders"
rpm_root=$work/rpm-root
mkdir "$rpm_root"
rpm_in_root() { $sudo rpm --root "$rpm_root" --dbpath /var/lib/rpm "$@"; }
rpm_in_root -i --force-debian "$rpm"
[[ $(rpm_in_root -q "$package" 2>/dev/null) == "$package-$version-1."* ]] ||
  fail "rpm -i --root: $package is not installed"
for program in VTFileSplitter VTLogGenerator VTLogScanner; do
  cmp -s "$rpm_root/usr/bin/$program" "$empty_root/$folder/bin/$program" ||
    fail "the RPM's $program is not the tarball's"
done
cp "$work/deb/Sample.vtl" "$rpm_root/"
cd "$rpm_root"
expect_three_parts "" / $sudo chroot "$rpm_root" /usr/bin/VTFileSplitter
for part in 1 2 3; do
  cmp -s "Sample-000$part.vtl" "$work/deb/Sample-000$part.vtl" || fail "the RPM's part $part differs"
done
rm -f Sample*.vtl
rpm_in_root -e --force-debian "$package"
# rpm made the system's folders (/usr/bin and the like) and leaves them; nothing else may stay.
left=$(find "$rpm_root" ! -type d ! -path "$rpm_root/var/lib/rpm/*"; find "$rpm_root" -name "$package")
[[ -z $left ]] || fail "left behind after rpm -e: $left"
ok "$(basename "$rpm"): asks for nothing; installed with rpm -i --root, the same three parts; erased"

# --- The Windows zip, unpacked into an empty folder and run there under Wine ----------------
mkdir "$work/zip" && unzip -q "$zip" -d "$work/zip"
folder=$work/zip/$package-$version-windows-x86_64
listing=$(cd "$folder" && printf '%s ' *)
[[ $listing == "LICENSE.txt README.md VTFileSplitter.exe VTLogGenerator.exe VTLogScanner.exe " ]] ||
  fail "$(basename "$zip") holds: $listing"
cd "$folder"
for program in VTFileSplitter VTLogGenerator VTLogScanner; do
  resource=$(strings -el "$program.exe" | grep -A1 -x FileVersion | tail -1)
  [[ $resource == "$version" ]] || fail "$program.exe's version resource says '$resource'"
done
wine=$root/scripts/wine-run.sh
"$wine" ./VTLogGenerator.exe --seed 1 --size-mib 45 --mix all Sample.vtl >/dev/null ||
  fail "VTLogGenerator.exe"
cmp -s Sample.vtl "$work/deb/Sample.vtl" || fail "VTLogGenerator.exe made another log"
expect_three_parts "Z:${folder//\//\\}" "\\" "$wine" ./VTFileSplitter.exe
for part in 1 2 3; do
  cmp -s "Sample-000$part.vtl" "$work/deb/Sample-000$part.vtl" ||
    fail "VTFileSplitter.exe's part $part differs from the Linux one"
done
"$wine" ./VTLogScanner.exe --check Sample-0003.vtl >/dev/null || fail "VTLogScanner.exe --check"
ok "$(basename "$zip"): version resources; under Wine the same log and the same three parts"
echo "test-install: all passed"
