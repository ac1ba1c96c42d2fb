#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder (build-fuzz/ or $FUZZ_BUILD_DIR),
# runs every input kept under fuzz/crashes/, then fuzzes each target from a fresh corpus with a
# fixed seed ($FUZZ_SEED, 1 by default) for a fixed number of runs ($FUZZ_RUNS), capped at
# $FUZZ_SECONDS (75 by default): the same revision fuzzes the same inputs on every machine that
# gets through the runs in time. A crash leaves its input in fuzz/crashes/<target>/: commit it
# with the mend, and the normal build's crash-input test runs it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SEED=${FUZZ_SEED:-1}
RUNS=${FUZZ_RUNS:-500000}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-75}
cmake -S fuzz -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
crashes=fuzz/crashes/partition_table
mkdir -p "$crashes"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$BUILD_DIR/partition_table_seeds" "$corpus"
cp "$crashes"/* "$corpus"/ 2>/dev/null || true
if compgen -G "$crashes/*" >/dev/null; then "$BUILD_DIR/partition_table_fuzzer" "$crashes"/*; fi
if ! "$BUILD_DIR/partition_table_fuzzer" -seed="$SEED" -runs="$RUNS" -max_total_time="$SECONDS_PER_TARGET" \
  -max_len=70000 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus"; then
  echo "fuzz: partition_table crashed; its input is kept in $crashes/ (commit it with the mend)" >&2
  exit 1
fi
