#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Arguments go to ctest (for example: -L framework).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${DW_SKIP_INSTALL:-0}" != 1 ]; then bash scripts/install-deps.sh; fi
BUILD_DIR=${BUILD_DIR:-build-test}
export BUILD_DIR
bash scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DDW_SANITIZE=ON -DDW_TESTS=ON -DDW_FUZZ=OFF
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
