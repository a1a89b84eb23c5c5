#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows the demo on a private X server with a private session bus and reads it through AT-SPI.
# Usage: run_atspi_check.sh path/to/atspi_demo
#
# Qt joins the accessibility bus only once that bus is on the session bus; it does not start
# it, so the bus is started first, as a desktop session does.
set -eu
demo=$1
probe=$(dirname "$0")/atspi_probe.py
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" \
  env QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  sh -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
         "$1" & demo=$!
         /usr/bin/python3 "$2"; status=$?
         kill $demo 2>/dev/null; wait $demo 2>/dev/null || true
         exit $status' \
  sh "$demo" "$probe"
