#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder (build-fuzz/ or $FUZZ_BUILD_DIR)
# and runs each for a short while ($FUZZ_SECONDS, 60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
cmake -S fuzz -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
corpus="$BUILD_DIR/corpus/partition_table"
mkdir -p "$corpus"
ASAN_OPTIONS=detect_leaks=1 "$BUILD_DIR/partition_table_seeds" "$corpus"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$BUILD_DIR/partition_table_fuzzer" -max_total_time="$SECONDS_PER_TARGET" -max_len=70000 \
  -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$corpus"
