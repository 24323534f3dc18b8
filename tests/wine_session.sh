#!/bin/sh
# Starts or ends the one wineserver that all tests under wine share, so that no
# test waits for a server of its own to start or to linger after it.
#   wine_session.sh start EMULATOR... PROGRAM.exe   (WINEPREFIX, WINEDEBUG set by CTest)
#   wine_session.sh stop
# EMULATOR is the command that runs a Windows program here (setarch -R wine).
set -eu
log=$WINEPREFIX/session.log

# The server must not hold the test's output open, or CTest waits for it: all
# output goes to the log, which is shown when a step fails.
step() {
  if ! "$@" </dev/null >>"$log" 2>&1; then
    echo "wine_session.sh: '$*' failed; its output:"
    cat "$log"
    exit 1
  fi
}

case "${1-}" in
start)
  shift
  mkdir -p "$WINEPREFIX"
  : >"$log"
  # A server left behind by an interrupted run, a Ctrl-C in the middle of the
  # suite say, would refuse to let a new one start.
  wineserver -k </dev/null >>"$log" 2>&1 || true
  step wineserver -w
  step wineserver -p
  # The program's last argument is the program; what comes before it runs it.
  emulator=""
  while [ $# -gt 1 ]; do
    emulator="$emulator $1"
    shift
  done
  # shellcheck disable=SC2086 # the emulator is a command with its arguments
  step $emulator wineboot --init
  # One run of the program warms the prefix; the tests themselves judge it.
  # shellcheck disable=SC2086
  $emulator "$1" </dev/null >>"$log" 2>&1 || true
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: wine_session.sh start EMULATOR... PROGRAM.exe | stop" >&2
  exit 2
  ;;
esac
