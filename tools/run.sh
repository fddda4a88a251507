#!/usr/bin/env bash
# Installs what is missing, builds the Release program and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)"
if [ -x "$root/build/app/zarn" ]; then
  exec "$root/build/app/zarn" "$@"
fi
echo "the zarn program is not built yet; the libraries and tests are in $root/build"
