#!/bin/sh
# Runs the walkthrough on the virtual display xvfb-run made, under openbox
# when it is installed, so that the pictures show the windows as a window
# manager decorates them. Usage: walkthrough.sh PROGRAM FILES PICTURES
set -eu
wm=
if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable &
  wm=$!
  # Wait for the window manager to take the screen (it names itself on the root).
  tries=0
  while [ $tries -lt 50 ] && command -v xprop >/dev/null 2>&1 &&
        ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    sleep 0.1
  done
fi
status=0
"$1" "$2" "$3" || status=$?
[ -n "$wm" ] && kill "$wm" 2>/dev/null
exit $status
