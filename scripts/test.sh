#!/usr/bin/env bash
# test.sh [release|asan|all]: sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
flavour="${1:-release}"
run_flavour() {
  local f="$1" dir="build"
  [ "$f" = asan ] && dir="build-asan"
  bash scripts/build.sh "$f"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600
}
case "$flavour" in
  release|asan) run_flavour "$flavour" ;;
  all) run_flavour release; run_flavour asan ;;
  *) echo "usage: test.sh [release|asan|all]" >&2; exit 2 ;;
esac
