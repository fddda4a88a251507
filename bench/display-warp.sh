#!/usr/bin/env bash
# Emulation speed in warp with the desktop window open (in its first view, the
# computer model) against -silent (no window), on a private Xvfb with Mesa's software
# OpenGL: the program runs the C64 (drive 8 on) for a fixed number of cycles, and the
# window reports the frames it presented; a third run adds the headset window (-vr) on
# the simulated headset, whose render thread takes every picture. WARP=0 runs at the C64's own speed instead,
# which tells whether the window keeps the emulation from real time.
#   bash bench/display-warp.sh [build folder] [cycles]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cycles="${2:-150000000}"
warp=()
[ "${WARP:-1}" = 0 ] || warp=(-warp)
zarn="$build/app/zarn"
roms="${ZARN_SHARED_DIR:-$root/../shared}/roms"
[ -x "$zarn" ] || { echo "build the zarn program first ($zarn)"; exit 1; }
[ -f "$roms/kernal.901227-03.bin" ] || { echo "ROM images missing in $roms"; exit 1; }

work="$(mktemp -d)"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp -noreset 4>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work" XDG_DOCUMENTS_DIR="$work/docs" LIBGL_ALWAYS_SOFTWARE=1

run() {  # run <label> [extra options]
    local label="$1"; shift
    rm -f "$work/ZARN.log"
    local start end
    start=$(date +%s.%N)
    (cd "$work" && "$zarn" "$@" -con no "${warp[@]}" -limitcycles "$cycles" \
        -rk "$roms/kernal.901227-03.bin" -rb "$roms/basic.901226-01.bin" -rc "$roms/characters.901225-01.bin" \
        -r1541c "$roms/1541-c000.325302-01.bin" -r1541e "$roms/1541-e000.901229-06aa.bin" >"$work/$label.out" 2>&1) || true
    end=$(date +%s.%N)
    local seconds rate
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    rate=$(awk -v c="$cycles" -v s="$seconds" 'BEGIN { print c / s }')
    awk -v l="$label" -v s="$seconds" -v r="$rate" \
        'BEGIN { printf "%-8s %6.2f s  %6.2f Mcycles/s  %5.1f x real time", l, s, r / 1e6, r / 985248 }'
    if grep -q "Presented" "$work/ZARN.log" 2>/dev/null; then
        local t0 t1 frames
        t0=$(grep "Created Direct3D" "$work/ZARN.log" | awk '{print $1}')
        t1=$(grep "Presented" "$work/ZARN.log" | awk '{print $1}')
        frames=$(grep "Presented" "$work/ZARN.log" | sed 's/.*Presented \([0-9]*\) frames.*/\1/')
        awk -v f="$frames" -v a="$t0" -v b="$t1" \
            'BEGIN { printf "  window: %d frames presented, %.1f per second", f, f * 1000 / (b - a) }'
    fi
    printf '\n'
    echo "$rate" > "$work/$label.rate"
}

run silent -silent
run window
ZARN_VR_RUNTIME=sim run vr -vr
awk -v w="$(cat "$work/window.rate")" -v s="$(cat "$work/silent.rate")" 'BEGIN { printf "window / silent: %.3f\n", w / s }'
awk -v v="$(cat "$work/vr.rate")" -v w="$(cat "$work/window.rate")" 'BEGIN { printf "vr / window: %.3f\n", v / w }'
