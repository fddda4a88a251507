#!/usr/bin/env bash
# Installs what is missing, builds the Release program and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh"
generator=()
# Ninja for a new build folder (as tools/test.sh); one made earlier keeps its generator.
[ ! -f "$root/build/CMakeCache.txt" ] && command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
# The program alone: the tests are tools/test.sh's.
cmake --build "$root/build" -j"$(nproc)" --target zarn
if [ -x "$root/build/app/zarn" ]; then
  # The genuine ROM images of the shared folder, unless the options name ROM files.
  roms="$root/../shared/roms"
  rom_options=()
  case " $* " in
    *" -rk "*|*" -rb "*|*" -rc "*) ;;
    *)
      if [ -f "$roms/kernal.901227-03.bin" ]; then
        rom_options=(-rk "$roms/kernal.901227-03.bin" -rb "$roms/basic.901226-01.bin"
                     -rc "$roms/characters.901225-01.bin" -r1541c "$roms/1541-c000.325302-01.bin"
                     -r1541e "$roms/1541-e000.901229-06aa.bin")
      fi
      ;;
  esac
  exec "$root/build/app/zarn" "${rom_options[@]}" "$@"
fi
echo "the zarn program is not built yet; the libraries and tests are in $root/build"
