#!/usr/bin/env bash
# Pictures of every main state of the screens: runs the real screens in a private Xvfb against the fake
# cloud with demo accounts, workgroups, files and contacts, and writes one PNG per state.
#   scripts/screenshots.sh [OUTPUT_FOLDER]     (default: build/screenshots)
# BUILD_DIR picks another build folder; the program is built there when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
outdir=${1:-$build/screenshots}

if [ ! -x "$build/tests/support/screenshots/travex_screenshots" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target travex_screenshots -j8 >/dev/null
fi

mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
rm -f "$outdir"/*.png
# The walk draws with the software renderer unless QT_QUICK_BACKEND says otherwise (set and empty: Qt's
# default, OpenGL).
export QT_QUICK_BACKEND=${QT_QUICK_BACKEND-software}
export TZ=UTC LC_ALL=C.UTF-8
# The program's own output (and the client's console log lines) go to a log next to the pictures.
"$here/tests/support/with-xvfb.sh" "$build/tests/support/screenshots/travex_screenshots" "$outdir" \
  >"$outdir/screenshots.log" 2>&1 || true
# The introduction blurs the screen behind it, which the software renderer draws another way: it is drawn
# once more with OpenGL through Mesa's software driver (pictures named *-opengl; *-software if GL is missing).
QT_QUICK_BACKEND= LIBGL_ALWAYS_SOFTWARE=1 QT_XCB_GL_INTEGRATION=xcb_glx \
  "$here/tests/support/with-xvfb.sh" "$build/tests/support/screenshots/travex_screenshots" "$outdir" --introduction \
  >>"$outdir/screenshots.log" 2>&1 || true
grep -E "^(wrote|skipped|[0-9]+ pictures)" "$outdir/screenshots.log" || true
echo "Screenshots: $outdir"
ls "$outdir"/*.png >/dev/null 2>&1
