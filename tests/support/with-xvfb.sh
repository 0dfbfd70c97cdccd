#!/usr/bin/env bash
# Runs a command inside a private Xvfb server of its own, so GUI tests can run in parallel.
# Xvfb picks a free display number itself (-displayfd), avoiding the races of a shared lock file.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: with-xvfb.sh command [args...]" >&2; exit 2; }

if ! command -v Xvfb >/dev/null; then
  echo "with-xvfb.sh: Xvfb is not installed (package xvfb)" >&2
  exit 2
fi

fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$fifo_dir"; }
trap cleanup EXIT

display=""
if ! read -r -t 20 display <"$fifo_dir/display" || [ -z "$display" ]; then
  echo "with-xvfb.sh: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 2
fi

export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
# A program started from here on the offscreen platform sees this DISPLAY; without this it loads the GLX driver.
export QT_QPA_OFFSCREEN_NO_GLX=1
set +e
"$@"
status=$?
set -e
exit $status
