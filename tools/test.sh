#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in the Release
# build and in a build with the address and undefined-behaviour sanitizers; the
# threaded tests run a third time under the thread sanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
bash "$root/tools/deps.sh"

# run_suite DIR [cmake options...] [-- ctest options...]
run_suite() {
  local dir="$1"; shift
  local cmake_args=() ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  ctest_args=("$@")
  cmake -S "$root" -B "$dir" "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 "${ctest_args[@]}")
}

echo "== Release build =="
run_suite "$root/build" -DCMAKE_BUILD_TYPE=Release
echo "== Sanitizer build (address, undefined) =="
run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON -DZARN_BENCH=OFF
# Tests that start threads carry "Thread" in their suite or test name.
echo "== Thread sanitizer build (threaded tests) =="
run_suite "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZARN_TSAN=ON -DZARN_BENCH=OFF -- -R Thread
