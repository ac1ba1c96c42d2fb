#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder (build-fuzz/ or $FUZZ_BUILD_DIR),
# runs every input kept under fuzz/crashes/<target>, then fuzzes each target (the partition-table
# reader; the readers of the journals and records beside a disk) from a fresh corpus with a
# fixed seed ($FUZZ_SEED, 1 by default) for a fixed number of runs ($FUZZ_RUNS; $FUZZ_JOURNAL_RUNS for
# the journals), capped at $FUZZ_SECONDS (75 by default) each: the same revision fuzzes the same inputs on every machine that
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
# target:runs:largest allocation (MiB). The journal readers write a file and flush an image for
# every input, so they get fewer runs; no record may make them allocate more than a record holds.
status=0
for spec in "partition_table:$RUNS:2048" "journal:${FUZZ_JOURNAL_RUNS:-10000}:256"; do
  IFS=: read -r target runs limit <<<"$spec"
  crashes=fuzz/crashes/$target
  mkdir -p "$crashes"
  corpus=$(mktemp -d)
  "$BUILD_DIR/${target}_seeds" "$corpus"
  cp "$crashes"/* "$corpus"/ 2>/dev/null || true
  if compgen -G "$crashes/*" >/dev/null; then "$BUILD_DIR/${target}_fuzzer" "$crashes"/*; fi
  if ! "$BUILD_DIR/${target}_fuzzer" -seed="$SEED" -runs="$runs" -max_total_time="$SECONDS_PER_TARGET" \
    -max_len=70000 -rss_limit_mb=2048 -malloc_limit_mb="$limit" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus"; then
    echo "fuzz: $target crashed; its input is kept in $crashes/ (commit it with the mend)" >&2
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
