#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer and AddressSanitizer), has each write its seed
# corpus, and runs them for about the seconds given, as many at once as there are cores (each
# target gets an equal share of seconds times cores). Usage: scripts/fuzz.sh [seconds] (default
# 60). Exits non-zero when any target finds a crash, leak, hang or sanitizer report; the input that
# did it is kept in build-fuzz/fuzz-artifacts. Ends with each target's execs/s.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TOTAL_SECONDS="${1:-60}"
BUILD="${MB_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${MB_FUZZ_JOBS:-$(nproc)}"
# One target per fuzz/fuzz_NAME.cpp, as fuzz/CMakeLists.txt builds them.
TARGETS=()
for f in "$ROOT"/fuzz/fuzz_*.cpp; do
  n="$(basename "$f" .cpp)"
  TARGETS+=("${n#fuzz_}")
done
# The runner's caches (interned names, objects kept for reuse) make most inputs of these look to
# the fuzzer like possible leaks, each checked at length: their harness checks for leaks every
# few thousand inputs and at exit instead of after every input.
declare -A EXTRA=([gamedata]="-detect_leaks=0" [bytecode]="-detect_leaks=0" [json]="-detect_leaks=0" [savegame]="-detect_leaks=0" [rollback]="-detect_leaks=0")

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMB_BUILD_FUZZ=ON -DMB_BUILD_BENCH=OFF -DMB_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]/#/fuzz_}"

SEEDS="$BUILD/fuzz-seeds"
CORPUS="$BUILD/fuzz-corpus"
ARTIFACTS="$BUILD/fuzz-artifacts"
LOGS="$BUILD/fuzz-logs"
mkdir -p "$CORPUS" "$ARTIFACTS" "$LOGS"

parallel=$((JOBS < ${#TARGETS[@]} ? JOBS : ${#TARGETS[@]}))
((parallel >= 1)) || parallel=1
share=$((TOTAL_SECONDS * parallel / ${#TARGETS[@]}))
((share >= 1)) || share=1
echo "fuzzing ${#TARGETS[@]} targets, $parallel at a time, $share s each"

# Writes the target's seeds, then fuzzes it; its exit status goes to LOGS/NAME.rc.
fuzz_one() {
  local t="$1" rc=0
  rm -rf "${SEEDS:?}/$t"
  # Writing the seeds ends the process at once: what it leaves loaded is no leak of the readers.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" MB_FUZZ_SEED_DIR="$SEEDS/$t" "$BUILD/fuzz/fuzz_$t" \
    >"$LOGS/$t-seeds.log" 2>&1 || rc=$?
  mkdir -p "$CORPUS/$t"
  # -close_fd_mask=1: the readers log on standard output.
  # shellcheck disable=SC2086
  ((rc != 0)) || "$BUILD/fuzz/fuzz_$t" "$CORPUS/$t" "$SEEDS/$t" -max_total_time="$share" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$ARTIFACTS/$t-" ${EXTRA[$t]:-} >"$LOGS/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$LOGS/$t.rc"
}

for t in "${TARGETS[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  fuzz_one "$t" &
done
wait

failed=()
for t in "${TARGETS[@]}"; do
  if [ "$(cat "$LOGS/$t.rc" 2>/dev/null || echo 1)" != 0 ]; then
    failed+=("$t")
    echo "== fuzz_$t found something (log: $LOGS/$t.log, seeds: $LOGS/$t-seeds.log):"
    grep -v -e '^#' -e '^INFO' -e 'NEW_FUNC' "$LOGS/$t.log" 2>/dev/null | head -60 || true
  fi
done

echo
printf '%-10s %10s %10s %8s\n' target execs/s runs corpus
for t in "${TARGETS[@]}"; do
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$LOGS/$t.log" 2>/dev/null || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOGS/$t.log" 2>/dev/null || true)
  printf '%-10s %10s %10s %8s\n' "$t" "${rate:-?}" "${runs:-?}" "$(find "$CORPUS/$t" -type f | wc -l)"
done
if ((${#failed[@]} > 0)); then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "fuzzing found nothing in ${#TARGETS[@]} targets"
