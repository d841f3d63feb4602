#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs the game data fuzzer for a while over a seed corpus
# that the test writer produces. Usage: scripts/fuzz.sh [seconds]   (default 60)
# Exits non-zero when the fuzzer finds a crash, leak, hang or sanitizer report.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_TO_RUN="${1:-60}"
BUILD="${MB_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMB_BUILD_FUZZ=ON -DMB_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target fuzz_gamedata test_Files_Runner

SEEDS="$BUILD/fuzz-seeds"
CORPUS="$BUILD/fuzz-corpus"
ARTIFACTS="$BUILD/fuzz-artifacts"
mkdir -p "$SEEDS" "$CORPUS" "$ARTIFACTS"
MB_FUZZ_SEED_DIR="$SEEDS" "$BUILD/tests/test_Files_Runner" --gtest_filter='*WriteFuzzSeeds*' >/dev/null

# -close_fd_mask=1: the loader logs every chunk on standard output.
"$BUILD/fuzz/fuzz_gamedata" "$CORPUS" "$SEEDS" \
  -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$ARTIFACTS/"
