#!/usr/bin/env bash
# build.sh [release|asan|runner]: configures and builds one flavour of the tree. "runner" builds
# only what playing a game needs (the runner and the demo game) in the optimised tree; it configures
# that tree without the tests and benchmarks when it has not been configured yet, and otherwise only
# brings the two targets up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
jobs="$(nproc)"
case "$flavour" in
  release)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMB_BUILD_TESTS=ON -DMB_BUILD_BENCH=ON >/dev/null
    cmake --build build -j "$jobs"
    ;;
  runner)
    if [ ! -f build/build.ninja ]; then
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMB_BUILD_TESTS=OFF -DMB_BUILD_BENCH=OFF >/dev/null
    fi
    cmake --build build -j "$jobs" --target morrowbox-runner demo
    ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMB_SANITIZE=ON -DMB_BUILD_TESTS=ON -DMB_BUILD_BENCH=OFF >/dev/null
    cmake --build build-asan -j "$jobs"
    ;;
  *) echo "usage: build.sh [release|asan|runner]" >&2; exit 2 ;;
esac
