#!/usr/bin/env bash
# Runs a Windows console program under Wine as a plain command: its standard input, output and
# error are the caller's, its exit code is this script's, and Wine itself says nothing.
#
#   scripts/wine-run.sh build-windows/VTFileSplitter.exe 20 Sample.vtl
#
# The Wine prefix (VT_WINEPREFIX, default /tmp/vt-wine-prefix-<uid>) is created on first use
# and kept; a wineserver is kept running for it (VT_WINESERVER_LINGER seconds after its last
# program ends, default 120) so that each run starts quickly. The current folder is the
# caller's; Unix paths reach the program as Z:\ paths.
set -uo pipefail

if (($# == 0)); then
  echo "usage: $0 program.exe [arguments...]" >&2
  exit 2
fi

find_tool() {
  local candidate
  for candidate in "$@"; do
    if [[ $candidate == /* ]]; then
      [[ -x $candidate ]] && { echo "$candidate"; return 0; }
    elif command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}

WINE=$(find_tool /usr/lib/wine/wine64 wine64 wine) || {
  echo "$0: Wine not found (scripts/install-windows-deps.sh installs it)" >&2
  exit 127
}
WINESERVER=$(find_tool /usr/lib/wine/wineserver wineserver64 wineserver) || {
  echo "$0: wineserver not found" >&2
  exit 127
}

export WINEPREFIX=${VT_WINEPREFIX:-/tmp/vt-wine-prefix-$(id -u)}
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko: their installers would ask questions on a machine without a display.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

# Wine's own helpers must not hold the caller's pipes open after the program ends.
quiet() { "$@" </dev/null >/dev/null 2>&1; }

mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -e $WINEPREFIX/.vt-ready ]]; then
  # Also finishes a prefix whose creation was cut short.
  if ! quiet "$WINE" wineboot -i; then
    echo "$0: could not create the Wine prefix $WINEPREFIX" >&2
    exit 125
  fi
  quiet "$WINESERVER" -w
  touch "$WINEPREFIX/.vt-ready"
fi
# Starts a server unless one runs for this prefix already (then it fails, which is fine). The
# first program of a new server also starts Wine's background services, which keep the standard
# handles they inherit for as long as the server lives: a caller reading the program's output
# to its end would wait for them. So a throwaway program starts them with none of the caller's.
if quiet "$WINESERVER" -p"${VT_WINESERVER_LINGER:-120}"; then
  quiet "$WINE" cmd /c exit 0
fi
flock -u 9
exec 9>&-

exec "$WINE" "$@"
