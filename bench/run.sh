#!/usr/bin/env bash
# Builds in release mode and runs every benchmark program. Arguments go to each program
# (for example --benchmark_filter=Lookup).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DDW_TESTS=OFF -DDW_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
# Windows are made offscreen, as in the tests: no display is needed.
export QT_QPA_PLATFORM=offscreen
status=0
for program in "$PWD/$BUILD_DIR"/bench/bin/*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  (cd "$BUILD_DIR/dist/bin" && DW_DIST="$PWD/.." "$program" "$@") || status=1
done
exit $status
