#!/usr/bin/env bash
# Installs what is needed, builds, makes the demo disks and starts the program. Without a
# display it runs under Xvfb and saves a screenshot to build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${DW_SKIP_INSTALL:-0}" != 1 ]; then bash scripts/install-deps.sh; fi
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDW_TESTS=OFF
BIN="$PWD/$BUILD_DIR/dist/bin"
if [ -x "$BIN/make-demo-disks" ] && [ ! -f "$BIN/../disks/disks.ini" ]; then
  "$BIN/make-demo-disks" "$BIN/../disks"
fi
cd "$BIN"
if [ -n "${DISPLAY:-}" ]; then
  exec ./diskwright
fi
shot="$OLDPWD/$BUILD_DIR/screenshot.png"
export DW_QUIT_AFTER_MS=${DW_QUIT_AFTER_MS:-8000}
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  ./diskwright & pid=$!
  sleep 4
  import -window root "'"$shot"'" || xwd -root -silent | convert xwd:- "'"$shot"'"
  wait $pid'
echo "Screenshot saved to $shot"
