#!/usr/bin/env bash
# Reads the control gallery through the real accessibility bus, as a screen
# reader does: a virtual X server, a private session bus, the accessibility bus
# launcher, the gallery with Qt's accessibility bridge, and a pyatspi reader.
# Usage: accessibility_bus_test.sh <ui_gallery>
set -euo pipefail
gallery="$1"
here="$(cd "$(dirname "$0")" && pwd)"
export GALLERY="$gallery" READER="$here/read_accessible_tree.py"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  set -u
  /usr/libexec/at-spi-bus-launcher --launch-immediately & launcher=$!
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$GALLERY" sampler 60 & gallery=$!
  /usr/bin/python3 "$READER" ui_gallery; rc=$?
  kill "$gallery" "$launcher" 2>/dev/null
  wait "$gallery" "$launcher" 2>/dev/null
  exit $rc'
