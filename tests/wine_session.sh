#!/bin/sh
# Starts or ends the one wineserver that all tests under wine share, so that no
# test waits for a server of its own to start or to linger after it.
#   wine_session.sh start PROGRAM.exe   (WINEPREFIX and WINEDEBUG set by CTest)
#   wine_session.sh stop
set -eu
case "$1" in
start)
  mkdir -p "$WINEPREFIX"
  # The server must not hold the test's output open, or CTest waits for it.
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot --init </dev/null >/dev/null 2>&1
  # One run of the program warms the prefix; the tests themselves judge it.
  printf '' | wine "$2" >/dev/null 2>&1 || true
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: wine_session.sh start PROGRAM.exe | stop" >&2
  exit 2
  ;;
esac
