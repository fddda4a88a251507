# Shared set-up of the scripts that run a collection of test programs through zarn
# (sourced by tests/app/lorenz.sh and tests/vice/vice.sh).
#
# suite_setup ZARN LIST ROMS: exits with 77 (skipped) when the program list, a ROM
# image or the C64 itself is missing; otherwise exports WORK, a private folder with
# results/ that is removed on exit, and points HOME and the documents folder into it
# so that no run sees the user's settings.
suite_setup() {
  local zarn="$1" list="$2" roms="$3" rom
  [ -f "$list" ] || { echo "skipped: test programs missing ($list)"; exit 77; }
  for rom in kernal.901227-03.bin basic.901226-01.bin characters.901225-01.bin \
             1541-c000.325302-01.bin 1541-e000.901229-06aa.bin; do
    [ -f "$roms/$rom" ] || { echo "skipped: ROM image missing ($roms/$rom)"; exit 77; }
  done
  WORK="$(mktemp -d)"
  trap 'rm -rf "$WORK"' EXIT
  export WORK HOME="$WORK/home" XDG_DOCUMENTS_DIR="$WORK/docs"
  mkdir -p "$HOME" "$WORK/results"
  # Without the C64 no program can run; say so instead of counting hundreds of time-outs.
  (cd "$WORK" && "$zarn" -test -silent -con no -limitcycles 1000 >/dev/null 2>&1)
  if grep -q "Init Computer skipped" "$WORK/ZARN.log" 2>/dev/null; then
    echo "skipped: this build of zarn has no C64 yet"
    exit 77
  fi
}
