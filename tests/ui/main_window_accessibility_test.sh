#!/usr/bin/env bash
# Reads the real program's main window through the real accessibility bus, as
# a screen reader does: the program runs from a program folder of its own (its
# own data folder, recording left to the Rec button) on a virtual X server with
# a private session bus and the accessibility bus launcher; a pyatspi reader
# checks the controls' names. The program is kept away from the machine's sound
# server (it starts without one and says so in its log).
# Then a termination signal must close the program with exit status 0.
# Usage: main_window_accessibility_test.sh <folder holding Kelvoro, Lang, Style>
set -euo pipefail
bin="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
prog="$(mktemp -d "${TMPDIR:-/tmp}/kelvoro-a11y-XXXXXX")"
trap 'rm -rf "$prog"' EXIT
ln "$bin/Kelvoro" "$prog/Kelvoro" 2>/dev/null || cp "$bin/Kelvoro" "$prog/Kelvoro"
ln -s "$bin/Lang" "$prog/Lang"
ln -s "$bin/Style" "$prog/Style"
cat >"$prog/logger.xml" <<XML
object TLoggerIni
  FirstRun = False
  SchedulerEnabled = False
  SaveFolder = '$prog/rec'
  LangDir = 'en'
  PreventSleep = False
  AutoCheckUpdates = False
end
XML
# What the X server printed, shown when the test fails.
xlog="$prog/xvfb.log"
export PROG="$prog" READER="$here/read_accessible_tree.py"
set +e
# The X server must not reset when its last client leaves: a client that
# connects while it resets finds no display, and here the reader's library
# opens and closes a connection of its own while the program starts.
dbus-run-session -- xvfb-run -a -e "$xlog" -s "-screen 0 1280x1024x24 -noreset" bash -c '
  set -u
  /usr/libexec/at-spi-bus-launcher --launch-immediately & launcher=$!
  PULSE_SERVER="unix:$PROG/no-sound-server" XDG_DATA_HOME="$PROG/data" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$PROG/Kelvoro" & program=$!
  /usr/bin/python3 "$READER" Kelvoro; rc=$?
  kill -TERM "$program"
  wait "$program"; status=$?
  kill "$launcher" 2>/dev/null
  wait "$launcher" 2>/dev/null
  if [ "$status" -ne 0 ] || [ "$rc" -ne 0 ]; then
    # Which X servers run, and which sockets they left, on a failure.
    echo "DISPLAY=$DISPLAY; X servers:"
    pgrep -a Xvfb
    ls -la /tmp/.X11-unix /tmp/.X*-lock 2>&1
    echo "X sockets, listening and connected, by name (@ = abstract):"
    awk '\''$NF ~ /X11-unix/ {print $NF}'\'' /proc/net/unix | sort | uniq -c
    echo "A client now:"; xdpyinfo 2>&1 | head -n 3
  fi
  if [ "$status" -ne 0 ]; then
    echo "FAIL: the program exited with status $status after a termination signal"
    exit 1
  fi
  echo "OK: the program closed with status 0 after a termination signal"
  exit $rc'
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "The X server printed:"
  tail -c 2000 "$xlog"
fi
exit "$rc"
