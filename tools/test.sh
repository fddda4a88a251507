#!/usr/bin/env bash
# Installs what is missing, then builds and tests ZARN in four phases. Each phase
# builds only what it runs, so that the whole run fits a 2-core machine in well under
# half an hour:
#
#   release  Release build (without link-time optimisation, which would redo the code
#            generation for every test and benchmark program): the program, the
#            benchmarks and the test programs' sources that hold program suites or
#            long pure-emulation tests, or tests of the slowed run
#            (-DZARN_LONG_TESTS_ONLY=ON); those run (labels "suite" and "emulation"),
#            with the few tests that mean something only without a sanitizer (label
#            "release"), and each benchmark program once, briefly, so that it keeps
#            working (label "bench"). The unit tests run in the two sanitizer phases,
#            which catch more in the same code.
#   slowed   in the release phase's build, the tests that watch the running program
#            (label "slowed") once more, their processes stopped most of the time by
#            tools/slowed.py: a verdict that holds only at the pace of a quiet machine
#            fails here.
#   asan     address and undefined-behaviour sanitizers, the libraries optimised lightly
#            (-O1) so that the emulation runs at a bearable speed, the test programs'
#            own code not at all (tests/CMakeLists.txt): only the test programs (and
#            the zarn program the app tests start) are built; every test runs except
#            the program suites (label "suite"), the long pure-emulation tests (label
#            "emulation": tests/CMakeLists.txt lists them), the release-only ones and
#            the threaded tests of the window folders (label "window-thread": the
#            thread sanitizer runs them).
#   tsan     thread sanitizer: only the test programs that hold threaded tests are
#            built, each from its sources that hold such tests and its helpers; the
#            tests with "Thread" in their suite or test name run, but for the same
#            labels and the long rendering tests (label "rendering").
#
# Labels: every test carries its folder's name (core, drive, machine, ...). Program
# suites, long runs of real C64 test programs such as the Lorenz or the VICE suite,
# carry "suite" as well and run once, in the release phase: a GoogleTest suite whose
# name ends in "Suite" is labelled "<folder>-suite" automatically (tests/CMakeLists.txt);
# a suite run by a script registers with add_test and LABELS
# "<folder>;<suite name>;suite" (app/CMakeLists.txt: zarn_lorenz). Window tests start
# their own Xvfb and are ordinary tests of their folder; tests that start threads
# carry "Thread" in their name. A ctest test is a group of up to 12 tests of one
# GoogleTest suite run in one process (tests/AddTestGroups.cmake), its threaded tests
# in a group of their own, so `-R Thread` still picks them.
#
# A skipped test fails its phase unless tools/allowed-skips.txt lists it (with why), and
# so does a group whose filter selects no test (tests/TestMain.cpp) or a program suite
# that selects no program. So does a test file or GoogleTest suite that is missing from
# the build or from tests/test-files.txt (tools/check-test-list.py; docs/tests.md).
#
# usage: tools/test.sh [release] [slowed] [asan] [tsan]     (no argument: all four)
# The time of each phase is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# How many build jobs and tests run at once (ZARN_TEST_JOBS=N for fewer); the program
# suites' scripts run as many programs at once.
jobs="${ZARN_TEST_JOBS:-$(nproc)}"
export ZARN_TEST_JOBS="$jobs"
bash "$root/tools/deps.sh"

phases=("$@")
[ ${#phases[@]} -eq 0 ] && phases=(release slowed asan tsan)

# CPU seconds (user and system) of every child process that has ended so far: on a
# busy machine this says more about the cost of a phase than the wall clock does.
cpu_file="$(mktemp)"
# (`times` must run in this shell, not in a command substitution: the result is in $cpu.)
cpu=0
child_cpu() {
  times >"$cpu_file"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] }
                      printf "%d", t }' "$cpu_file")
}

# run_phase NAME DIR TARGET cmake-options... -- ctest-options...
# ctest runs under ctest_runner (a command prefix), ctest_jobs tests at once, each with
# ctest_timeout seconds.
ctest_runner=()
ctest_jobs="$jobs"
ctest_timeout=900
phase_times=()
run_phase() {
  local name="$1" dir="$2" target="$3"; shift 3
  local cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  local start=$SECONDS start_cpu built_cpu
  child_cpu; start_cpu=$cpu
  echo "== $name: configure and build ($target) =="
  # Ninja for a new build folder; one made earlier keeps the generator it was made with.
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    cmake_args+=(-G Ninja)
  fi
  cmake -S "$root" -B "$dir" "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
  local built=$SECONDS
  child_cpu; built_cpu=$cpu
  echo "== $name: tests =="
  # A failed phase still has its time printed; the run stops after it.
  local status=0 output="$dir/Testing/ctest-output.log"
  mkdir -p "$dir/Testing"
  (cd "$dir" && "${ctest_runner[@]}" ctest --output-on-failure -j"$ctest_jobs" --timeout "$ctest_timeout" "$@") 2>&1 |
    tee "$output" || status=$?
  # A test skips when what it needs is missing (Xvfb, the shared folder, a tool): on a
  # CI machine that is a broken machine, so only the skips listed in
  # tools/allowed-skips.txt let the phase pass.
  python3 "$root/tools/check-skips.py" "$root/tools/allowed-skips.txt" "$output" \
    "$dir/Testing/Temporary/LastTest.log" || status=1
  # A test file that goes away takes its groups with it, and ctest would not miss
  # them: the files this build compiled and the groups ctest was given must match
  # tests/test-files.txt.
  python3 "$root/tools/check-test-list.py" check "$root/tests/test-files.txt" "$dir" || status=1
  child_cpu
  phase_times+=("$(printf '%-8s build %5ds (cpu %5ds)   tests %5ds (cpu %5ds)   total %5ds' "$name" \
            $((built - start)) $((built_cpu - start_cpu)) $((SECONDS - built)) $((cpu - built_cpu)) \
            $((SECONDS - start)))")
  return "$status"
}

report() {
  rm -f "$cpu_file"
  [ ${#phase_times[@]} -gt 0 ] || return 0
  echo "== phase times: wall clock on $jobs cores (cpu: user and system time of all processes) =="
  printf '%s\n' "${phase_times[@]}"
  child_cpu
  printf 'all      %ds (cpu %ds)\n' $((SECONDS - run_start)) $((cpu - run_start_cpu))
}
run_start=$SECONDS
child_cpu; run_start_cpu=$cpu
trap report EXIT

# The sanitizer builds: light optimisation, line tables for the reports. clang
# compiles them in about half the time g++ takes (the instrumented code generation
# dominates); the Release build, whose code is what users run, stays with g++.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
                 -DZARN_BENCH=OFF)
if command -v clang++ >/dev/null && command -v clang >/dev/null; then
  sanitizer_flags+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
for phase in "${phases[@]}"; do
  case "$phase" in
    release)
      run_phase release "$root/build" all -DCMAKE_BUILD_TYPE=Release -DZARN_LTO=OFF -DZARN_BENCH=ON \
        -DZARN_LONG_TESTS_ONLY=ON -- -L 'suite|emulation|release|bench' ;;
    slowed)
      # The tests that watch the running program (label "slowed": ZARN_SLOWED_TESTS in
      # tests/CMakeLists.txt) once more, in the release phase's build, their processes
      # let run 20 ms of every 100 (tools/slowed.py): five times below real time or
      # more, as on a loaded machine. Stopped processes take no processor time, so
      # twice as many run at once.
      ctest_runner=(python3 "$root/tools/slowed.py" --run-ms 20 --stop-ms 80 --) ctest_jobs=$((jobs * 2))
      ctest_timeout=1800
      run_phase slowed "$root/build" all -DCMAKE_BUILD_TYPE=Release -DZARN_LTO=OFF -DZARN_BENCH=ON \
        -DZARN_LONG_TESTS_ONLY=ON -- -L slowed
      ctest_runner=() ctest_jobs="$jobs" ctest_timeout=900 ;;
    asan)
      run_phase asan "$root/build-asan" zarn_unit_tests "${sanitizer_flags[@]}" -DZARN_SANITIZE=ON \
        -- -LE 'suite|emulation|release|window-thread' ;;
    tsan)
      run_phase tsan "$root/build-tsan" zarn_thread_tests "${sanitizer_flags[@]}" -DZARN_TSAN=ON \
        -DZARN_THREAD_TESTS_ONLY=ON \
        -- -R Thread -LE 'suite|emulation|release|rendering' ;;
    *) echo "unknown phase '$phase' (release, slowed, asan, tsan)"; exit 2 ;;
  esac
done
