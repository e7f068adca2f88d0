#!/usr/bin/env bash
# Checks one manual page as CTest runs it for each page under man/:
#
#   scripts/check-manpage.sh man/VTFileSplitter.1 5.4.5
#
# The page must render without a single warning from groff (all warnings on) and from mandoc's
# checker (style remarks included), and its title line must name the given version, the
# project's. Exit code 77 (a skipped test) when groff or mandoc is missing; scripts/install-deps.sh
# installs both.
set -uo pipefail

if (($# != 2)); then
  echo "usage: $0 PAGE VERSION" >&2
  exit 2
fi
page=$1
version=$2

for tool in groff mandoc; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

status=0
complain() {
  echo "$page: $*"
  status=1
}

output=$(groff -ww -z -man -Tutf8 "$page" 2>&1) || complain "groff failed"
[[ -z $output ]] || complain "groff warns:"$'\n'"$output"
output=$(mandoc -T lint -W style "$page" 2>&1) || complain "mandoc failed"
[[ -z $output ]] || complain "mandoc warns:"$'\n'"$output"
title=$(grep -m1 '^\.TH ' "$page")
[[ $title == *"\"VTFileSplitter $version\""* ]] ||
  complain "the title line does not name version $version: $title"
exit "$status"
