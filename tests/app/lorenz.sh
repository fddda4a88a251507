#!/usr/bin/env bash
# Runs the Lorenz test programs through the zarn program in test mode, one process
# per program:  zarn -test -warp -silent -8 off -limitcycles N -l prog -ar  (plus the
# ROM options). Exit code 0 = passed, 255 = failed, 1 = cycle limit (timed out).
# The programs never touch the serial bus, so drive 8 stays off: emulating its
# processor beside the C64 would double the cost of every run for nothing.
#
# usage: lorenz.sh ZARN SHARED_DIR EXPECTED_FILE [NAME_FILTER]
# EXPECTED_FILE lists programs expected to fail or time out ("name.prg reason");
# the script fails only on results that list does not expect. Exit 77 = skipped.
# ZARN_LORENZ_IN_PROCESS=TESTS names the machine tests' program, whose LorenzSuite
# runs a sample of the list in-process (label machine-suite): the programs of that
# sample are left to it, so that a full test run runs each program once. When the
# program cannot list its sample, every program runs here.
set -u
zarn="$(realpath "$1")"
shared="$2"
expected="$3"
filter="${4:-}"
# As many programs at once as the phase runs tests (tools/test.sh exports ZARN_TEST_JOBS).
jobs="${ZARN_LORENZ_JOBS:-${ZARN_TEST_JOBS:-$(nproc)}}"
list="$shared/testprogs/lorenz/testlist.txt"
roms="$shared/roms"

source "$(dirname "$0")/../program-suite.sh"
suite_setup "$zarn" "$list" "$roms"
export ZARN="$zarn" ROMS="$roms" LORENZ="$shared/testprogs"

# Runs in a bash of its own per program (xargs): it changes into the run's folder
# (made beforehand, all at once) instead of forking a subshell. Every process started
# per program costs tens of milliseconds of CPU, as much as the program's own start-up
# on a busy machine. The folder goes at once: a program's trace logs can be large.
run_one() {
  local index="$1" folder="$2" program="$3" limit="$4"
  local dir="$WORK/run/$index" result
  printf -v result '%s/results/%04d' "$WORK" "$index"
  cd "$dir" || { echo "FAIL $program no-folder" >"$result"; return; }
  timeout 600 "$ZARN" -test -warp -silent -con no -8 off -limitcycles "$limit" \
      -rk "$ROMS/kernal.901227-03.bin" -rb "$ROMS/basic.901226-01.bin" -rc "$ROMS/characters.901225-01.bin" \
      -r1541c "$ROMS/1541-c000.325302-01.bin" -r1541e "$ROMS/1541-e000.901229-06aa.bin" \
      -l "$LORENZ/$folder$program" -ar >"$dir/out.txt" 2>&1
  local code=$?
  local verdict
  case "$code" in
    0) verdict=PASS ;;
    1|124) verdict=TIMEOUT ;;
    *) verdict=FAIL ;;
  esac
  echo "$verdict $program $code" >"$result"
  cd "$WORK" && rm -rf "$dir"
}
export -f run_one

inProcess="$WORK/in-process"
: >"$inProcess"
if [ -n "${ZARN_LORENZ_IN_PROCESS:-}" ]; then
  "$ZARN_LORENZ_IN_PROCESS" --gtest_list_tests --gtest_filter='*LorenzSuite*' 2>/dev/null |
    sed -n 's/.*# GetParam() = //p' >"$inProcess" || : >"$inProcess"
fi

# The sample's programs and the expected failures, read once (a grep or awk per
# program would start hundreds of processes).
declare -A sampled=() reasons=()
while IFS= read -r line || [ -n "$line" ]; do
  [ -n "$line" ] && sampled[$line]=1
done <"$inProcess"
# "name.prg reason": the first line of a name counts, its words joined by single spaces.
while IFS=$'\t' read -r name reason; do
  reasons[$name]="$reason"
done < <(awk '!($1 in seen) && NF { seen[$1] = 1; name = $1; $1 = ""; sub(/^ /, ""); print name "\t" $0 }' \
             "$expected" 2>/dev/null)

index=0
skipped=0
elsewhere=0
folders=()
: >"$WORK/queue"
while IFS=, read -r folder program result limit options; do
  [ -n "$program" ] || continue
  index=$((index + 1))
  # ZARN's CIA is the old 6526; programs written for the new one do not apply.
  case ",${options:-}," in *,cia-new,*) skipped=$((skipped + 1)); continue ;; esac
  if [ -n "$filter" ] && [[ "$program" != *$filter* ]]; then continue; fi
  if [ -n "${sampled[$folder$program]:-}" ]; then elsewhere=$((elsewhere + 1)); continue; fi
  printf '%s %s %s %s\n' "$index" "$folder" "$program" "$limit" >>"$WORK/queue"
  folders+=("$WORK/run/$index")
done <"$list"

[ ${#folders[@]} -eq 0 ] || mkdir -p "${folders[@]}"
xargs -r -P "$jobs" -L 1 bash -c 'run_one "$@"' _ <"$WORK/queue"

passed=0 failed=0 timedout=0 expectedBad=0 unexpected=0
while read -r verdict program code; do
  reason="${reasons[$program]:-}"
  case "$verdict" in
    PASS) passed=$((passed + 1))
          [ -n "$reason" ] && echo "PASS $program (listed as expected to fail: $reason)" ;;
    FAIL) failed=$((failed + 1)) ;;
    TIMEOUT) timedout=$((timedout + 1)) ;;
  esac
  if [ "$verdict" != PASS ]; then
    if [ -n "$reason" ]; then
      expectedBad=$((expectedBad + 1))
      echo "$verdict $program (exit $code; expected: $reason)"
    else
      unexpected=$((unexpected + 1))
      echo "$verdict $program (exit $code)"
    fi
  fi
done < <(cat "$WORK"/results/* 2>/dev/null)

# A run that ran nothing here or in-process (a list that selects nothing) is no pass.
if [ $((passed + failed + timedout + elsewhere)) -eq 0 ]; then
  unexpected=$((unexpected + 1))
  echo "Lorenz: no program of $list was selected${filter:+ by '$filter'}"
fi
echo "Lorenz: $passed passed, $failed failed, $timedout timed out; $expectedBad of these expected, $skipped not applicable (cia-new);" \
     "$elsewhere run in-process (LorenzSuite)"
[ "$unexpected" -eq 0 ]
