#!/usr/bin/env bash
# Runs the VICE test programs (testlist.txt) through the zarn program in test mode,
# one process per line, all cores at once:
#   zarn [-test] -warp -silent -limitcycles N [-ntsc] [-reu K] [-8 on -l8 disc | -8 off] [-crt cart] [-l prog -ar]
# A program with a cartridge is typed RUN through the console instead (-con yes, one
# breakpoint line on standard input): zarn switches -ar off when -crt is given.
# Drive 8 runs only for the drive's own programs (folder drive/) and the lines that
# mount a disc: the others never use the serial bus, and the drive's processor would
# double the cost of their runs.
# Exit-code tests: 0 = passed, 255 = failed, 1 = cycle limit (timed out). Screenshot
# tests run to the cycle limit (no -test, so a $D7FF write does not stop them) and compare the exit screenshot with the reference
# picture up to the palette (zarn_screenshot_compare). `expect:error` and
# `expect:timeout` lines pass when that happens.
#
# usage: vice.sh ZARN COMPARE SHARED_DIR LIST_DIR [NAME_FILTER]
# LIST_DIR holds known-pass.txt (one test id a line: the script fails when one of
# them does not pass) and expected-failures.txt ("id reason": why ZARN cannot pass
# it). A test id is the line without its cycle limit and comments, for example
# "CPU/sha/,shaabsy1.prg,exitcode" or "C64/carts/,,exitcode,mountcrt:8kgame.crt".
# Without ZARN_VICE_ALL=1 only the programs of known-pass.txt run (the regression
# guard CI runs); with it every line runs and the counts per folder are printed.
# VICE_PASS_LIST=FILE writes the ids of the tests that passed to FILE; VICE_KEEP=DIR
# keeps each run's folder (arguments, output, screenshot) there. Exit 77 = skipped.
set -u
zarn="$(realpath "$1")"
compare="$(realpath "$2")"
shared="$(realpath "$3")"
lists="$4"
filter="${5:-}"
# As many programs at once as the phase runs tests (tools/test.sh exports ZARN_TEST_JOBS).
jobs="${ZARN_VICE_JOBS:-${ZARN_TEST_JOBS:-$(nproc)}}"
suite="$shared/testprogs/vice"
list="$suite/testlist.txt"
roms="$shared/roms"
knownPass="$lists/known-pass.txt"
expectedFailures="$lists/expected-failures.txt"

source "$(dirname "$0")/../program-suite.sh"
suite_setup "$zarn" "$list" "$roms"
# The cycle at which zarn loads the program of -l: the C64 has booted to READY.
export ZARN="$zarn" COMPARE="$compare" ROMS="$roms" SUITE="$suite" AUTORUN_CYCLE=2450000
# Each run works in its own folder: a relative VICE_KEEP means the caller's folder.
[ -n "${VICE_KEEP:-}" ] && export VICE_KEEP="$(realpath -m -- "$VICE_KEEP")"

# run_one LIMIT INDEX ID FOLDER PROGRAM TYPE OPTIONS: writes "VERDICT detail" into
# results/INDEX, where VERDICT is PASS, FAIL or TIMEOUT as the program behaved (the
# expectation of the line is applied afterwards). It runs in a bash of its own per
# program (xargs), so it changes into the run's folder (made beforehand, all at once)
# instead of forking a subshell: every process started per program costs tens of
# milliseconds of CPU on a busy machine. The folder goes at once: the trace logs of
# an REU program run to hundreds of megabytes.
run_one() {
  local limit="$1" index="$2" id="$3" folder="$4" program="$5" type="$6" options="$7"
  local dir="$WORK/run/$index" base="$SUITE/$folder"
  # A screenshot test is judged by the picture at its cycle limit: without -test a
  # result written to $D7FF on the way does not end the run early.
  local args=(-warp -silent -limitcycles "$limit"
              -rk "$ROMS/kernal.901227-03.bin" -rb "$ROMS/basic.901226-01.bin" -rc "$ROMS/characters.901225-01.bin"
              -r1541c "$ROMS/1541-c000.325302-01.bin" -r1541e "$ROMS/1541-e000.901229-06aa.bin")
  local ntsc=0 drive=0 cartridge=0 reference="$program" opt opts console=""
  IFS=, read -ra opts <<<"$options"
  for opt in "${opts[@]}"; do
    case "$opt" in
      vicii-ntsc) ntsc=1; args+=(-ntsc) ;;
      vicii-pal) args+=(-pal) ;;
      reu*k) opt="${opt#reu}"; args+=(-reu "${opt%k}") ;;
      reu1m) args+=(-reu 1024) ;;
      mountd64:*|mountg64:*) drive=1; args+=(-8 on -l8 "$base${opt#*:}") ;;
      mountcrt:*) cartridge=1; args+=(-crt "$base${opt#*:}"); reference="${opt#*:}" ;;
    esac
  done
  case "$folder" in drive/*) drive=1 ;; esac
  [ "$drive" = 1 ] || args+=(-8 off)
  if [ -n "$program" ] && [ "$cartridge" = 1 ]; then
    # With a cartridge zarn still loads the program (at the autorun cycle, the clock
    # parked meanwhile) but types no RUN. The console types it: a breakpoint that
    # holds once the clock has passed the load and BASIC waits for a key at READY.
    args+=(-l "$base$program")
    console="BS 1 \"CPU.PC=\$E5CD\" \"CPU.C>=$AUTORUN_CYCLE\" DO \"KEYS RUN%0A\""
  elif [ -n "$program" ]; then
    args+=(-l "$base$program" -ar)
  fi
  if [ -n "$console" ]; then args+=(-con yes); else args+=(-con no); fi
  if [ "$type" = screenshot ]; then args+=(-exitscreenshot "$dir/shot.png"); else args=(-test "${args[@]}"); fi
  cd "$dir" || { echo "FAIL no run folder" >"$WORK/results/$index"; return; }
  timeout 1800 "$ZARN" "${args[@]}" >"$dir/out.txt" 2>&1 <<<"$console"
  local code=$? verdict detail
  case "$code" in
    0) verdict=PASS ;;
    1|124) verdict=TIMEOUT ;;
    *) verdict=FAIL ;;
  esac
  detail="exit $code"
  if [ "$type" = screenshot ] && [ "$code" -ne 124 ]; then
    # The text screen's top left corner: (32, 35) in ZARN's pictures of either
    # standard, (32, 35) in the PAL references and (32, 23) in the NTSC ones.
    local picture="$base/references/$reference.png" refY=35
    [ "$ntsc" = 1 ] && refY=23
    if [ ! -f "$dir/shot.png" ]; then
      verdict=FAIL; detail="no screenshot"
    elif [ ! -f "$picture" ]; then
      verdict=FAIL; detail="no reference picture"
    else
      detail="$("$COMPARE" "$dir/shot.png" 32 35 "$picture" 32 "$refY")"
      case $? in
        0) verdict=PASS ;;
        *) verdict=FAIL ;;
      esac
    fi
  fi
  echo "$verdict $detail" >"$WORK/results/$index"
  if [ -n "${VICE_KEEP:-}" ]; then
    printf '%q ' "${args[@]}" >"$dir/args.txt"
    [ -z "$console" ] || echo "$console" >"$dir/console.txt"
    mkdir -p "$VICE_KEEP" && mv "$dir" "$VICE_KEEP/$index"
  fi
  cd "$WORK" && rm -rf "$dir"
}
export -f run_one

# The known passes and the reasons of the expected failures, read once (a grep or awk
# per line would start hundreds of processes). A reason is the first line of an id,
# its words joined by single spaces.
declare -A known=() reasons=()
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in ''|'#'*) ;; *) known[$line]=1 ;; esac
done < <(cat "$knownPass" 2>/dev/null)
while IFS=$'\t' read -r name reason; do
  reasons[$name]="$reason"
done < <(awk '!($1 in seen) && NF { seen[$1] = 1; name = $1; $1 = ""; sub(/^ /, ""); print name "\t" $0 }' \
             "$expectedFailures" 2>/dev/null)

# The queue, longest cycle limits first so that they do not finish last.
declare -A listed=()
index=0
folders=()
: >"$WORK/queue"
: >"$WORK/ids"
while IFS=, read -r folder program type limit options; do
  [ -n "$type" ] || continue
  index=$((index + 1))
  id="$folder,$program,$type"
  expect=""
  IFS=, read -ra opts <<<"${options:-}"
  for opt in "${opts[@]}"; do
    case "$opt" in
      comment:*|warn:*|vicii-*|cia-old|sid-old) ;;
      expect:*) expect="${opt#expect:}"; id="$id,$opt" ;;
      *) id="$id,$opt" ;;
    esac
  done
  listed[$id]=1
  if [ -n "$filter" ] && [[ "$id" != *$filter* ]]; then continue; fi
  # The programs that fail run to their cycle limits and cost most of the time: a
  # normal run guards the known passes only; ZARN_VICE_ALL=1 runs the whole list.
  if [ -z "${ZARN_VICE_ALL:-}" ] && [ -z "${known[$id]:-}" ]; then continue; fi
  printf '%s %s %s\n' "$index" "$id" "$expect" >>"$WORK/ids"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$limit" "$index" "$id" "$folder" "$program" "$type" "${options:-}" >>"$WORK/queue"
  folders+=("$WORK/run/$index")
done <"$list"

[ ${#folders[@]} -eq 0 ] || mkdir -p "${folders[@]}"

sort -t$'\t' -k1,1nr "$WORK/queue" | tr '\t\n' '\0\0' |
  xargs -r -0 -n 7 -P "$jobs" bash -c 'run_one "$@"' _

declare -A pass fail timeout
passed=0 failed=0 timedout=0 expectedBad=0 unexpected=0 newPasses=0
[ -n "${VICE_PASS_LIST:-}" ] && : >"$VICE_PASS_LIST"
while read -r index id expect; do
  read -r verdict detail <"$WORK/results/$index" 2>/dev/null || { verdict=FAIL; detail="no result"; }
  top="${id%%/*}"
  # A line's expectation turns the verdict it names into a pass.
  if [ -n "$expect" ]; then
    case "$expect:$verdict" in
      error:FAIL|timeout:TIMEOUT) verdict=PASS ;;
      *) detail="$detail; expected $expect"; verdict=FAIL ;;
    esac
  fi
  case "$verdict" in
    PASS) passed=$((passed + 1)); pass[$top]=$(( ${pass[$top]:-0} + 1 )) ;;
    FAIL) failed=$((failed + 1)); fail[$top]=$(( ${fail[$top]:-0} + 1 )) ;;
    TIMEOUT) timedout=$((timedout + 1)); timeout[$top]=$(( ${timeout[$top]:-0} + 1 )) ;;
  esac
  if [ "$verdict" = PASS ]; then
    [ -n "${VICE_PASS_LIST:-}" ] && echo "$id" >>"$VICE_PASS_LIST"
    if [ -z "${known[$id]:-}" ]; then
      newPasses=$((newPasses + 1))
      echo "PASS $id (not yet in known-pass.txt)"
    fi
    continue
  fi
  reason="${reasons[$id]:-}"
  if [ -n "${known[$id]:-}" ]; then
    unexpected=$((unexpected + 1))
    echo "$verdict $id ($detail) - REGRESSION: listed in known-pass.txt"
  elif [ -n "$reason" ]; then
    expectedBad=$((expectedBad + 1))
    echo "$verdict $id ($detail; expected: $reason)"
  else
    echo "$verdict $id ($detail)"
  fi
done <"$WORK/ids"

# A known pass that the list no longer holds would otherwise pass unseen, and so would
# a run that ran nothing.
if [ -z "$filter" ]; then
  for id in "${!known[@]}"; do
    if [ -z "${listed[$id]:-}" ]; then
      unexpected=$((unexpected + 1))
      echo "MISSING $id - listed in known-pass.txt but not in $list"
    fi
  done
fi
if [ $((passed + failed + timedout)) -eq 0 ]; then
  unexpected=$((unexpected + 1))
  echo "VICE: no program of $list was selected${filter:+ by '$filter'}"
fi
echo "VICE test programs by folder (passed / failed / timed out):"
for top in $(printf '%s\n' "${!pass[@]}" "${!fail[@]}" "${!timeout[@]}" | sort -u); do
  printf '  %-20s %4d %4d %4d\n' "$top" "${pass[$top]:-0}" "${fail[$top]:-0}" "${timeout[$top]:-0}"
done
echo "VICE: $passed passed, $failed failed, $timedout timed out of $((passed + failed + timedout));" \
     "$expectedBad of the failures expected, $newPasses passes not yet listed, $unexpected regressions"
[ "$unexpected" -eq 0 ]
