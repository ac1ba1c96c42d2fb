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
# The run ends by itself once the screenshot is taken; this is only its upper bound.
export DW_QUIT_AFTER_MS=${DW_QUIT_AFTER_MS:-300000}
# The screenshot waits for the main window (mapped, and larger than the start-up splash) as long
# as a busy machine needs, up to DW_WINDOW_WAIT_S seconds, then for a moment of drawing.
export DW_WINDOW_WAIT_S=${DW_WINDOW_WAIT_S:-180}
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  ./diskwright & pid=$!
  shown=0
  for _ in $(seq $((DW_WINDOW_WAIT_S * 4))); do
    kill -0 $pid 2>/dev/null || break
    for id in $(xdotool search --onlyvisible --pid $pid 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
      if [ "${WIDTH:-0}" -ge 800 ] && [ "${HEIGHT:-0}" -ge 500 ]; then shown=1; break; fi
    done
    [ $shown = 1 ] && break
    sleep 0.25
  done
  if [ $shown = 1 ]; then
    sleep 1
    import -window root "'"$shot"'" || xwd -root -silent | convert xwd:- "'"$shot"'"
  else
    echo "The main window did not appear within $DW_WINDOW_WAIT_S s; no screenshot was taken." >&2
  fi
  kill -TERM $pid 2>/dev/null
  wait $pid
  [ $shown = 1 ]'
echo "Screenshot saved to $shot"
