#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in the Release
# build and in a build with the address and undefined-behaviour sanitizers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
bash "$root/tools/deps.sh"

run_suite() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
}

echo "== Release build =="
run_suite "$root/build" -DCMAKE_BUILD_TYPE=Release
echo "== Sanitizer build (address, undefined) =="
run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON -DZARN_BENCH=OFF
