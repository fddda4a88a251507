# Run after a test program is linked (cmake -P): lists its GoogleTest tests and writes
# the ctest file that registers them in groups, one test process per group.
#
# Every test process pays the program's start-up (its shared libraries; under the
# sanitizers their own set-up and the leak scan at exit; an Xvfb for window tests), so
# the tests of one GoogleTest suite run in one process, at most MAX_GROUP of them
# (ZARN_TEST_GROUP_SIZE; 1 gives one ctest test per GoogleTest test, named
# "Suite.Test"). A group is named after its suite ("Suite", "Suite#2" for the next
# MAX_GROUP tests). Tests with "Thread" in their name form groups of their own,
# "Suite/Thread", so that `ctest -R Thread` picks exactly the groups that hold them.
# Program suites (a suite named "...Suite") and the tests listed in EMULATION, RELEASE
# and RENDERING carry the labels "<folder>-suite", "<folder>-emulation",
# "<folder>-release" and "<folder>-rendering" (in groups of their own); the other
# threaded tests of a window folder (WINDOW_FOLDER ON) "<folder>-window-thread"; the
# others "<folder>". The tests listed in SLOWED form groups of their own too, which carry
# the label "slowed" besides their own (the slowed run of tools/test.sh).
#
# A program suite reads its list of programs from the shared folder when it runs, and
# that list may differ from the one seen here (the folder was missing or has changed
# since the link): its groups select the whole suite and split it with GoogleTest's
# shards (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) instead of naming its tests.
#
# Inputs (-D): TEST_EXECUTABLE, CTEST_FILE, FOLDER, WORKING_DIRECTORY, MAX_GROUP,
# EMULATION, RELEASE, RENDERING and SLOWED (names "Suite.Test" separated by ':'), WINDOW_FOLDER
# (ON or OFF), TEST_ENV (one VAR=value or empty).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_error
                RESULT_VARIABLE listing_result TIMEOUT 120)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listing_result}):\n${listing}${listing_error}")
endif()

string(REPLACE ":" ";" emulation "${EMULATION}")
string(REPLACE ":" ";" rendering "${RENDERING}")
string(REPLACE ":" ";" release "${RELEASE}")
string(REPLACE ":" ";" slowed "${SLOWED}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(groups "")        # group keys in order of first appearance
set(suite "")
foreach(line IN LISTS lines)
  # Parameterised tests carry a comment with their parameter: "  Name/0  # GetParam() = 3".
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line STREQUAL "" OR line MATCHES "^Running main")
    continue()
  endif()
  if(NOT line MATCHES "^ ")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    continue()
  endif()
  string(STRIP "${line}" name)
  if(name MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_|/DISABLED_")
    continue()
  endif()
  set(full "${suite}.${name}")
  set(key "${suite}")
  if(full MATCHES "Thread" AND NOT suite MATCHES "Thread")
    string(APPEND key "/Thread")
  endif()
  if(full IN_LIST emulation)
    string(APPEND key "/emulation")
    set(label "${FOLDER}-emulation")
  elseif(full IN_LIST release)
    string(APPEND key "/release")
    set(label "${FOLDER}-release")
  elseif(full IN_LIST rendering)
    string(APPEND key "/rendering")
    set(label "${FOLDER}-rendering")
  elseif(suite MATCHES "Suite$")
    set(label "${FOLDER}-suite")
  elseif(WINDOW_FOLDER AND full MATCHES "Thread")
    set(label "${FOLDER}-window-thread")
  else()
    set(label "${FOLDER}")
  endif()
  if(full IN_LIST slowed)
    string(APPEND key "/slowed")
    set(label "slowed;${label}")
  endif()
  # Keys may hold '/' and '#': keep them out of the variable names.
  string(MAKE_C_IDENTIFIER "${key}" id)
  if(NOT DEFINED "count_${id}")
    list(APPEND groups "${key}")
    set("count_${id}" 0)
    set("label_${id}" "${label}")
    set("suite_${id}" "${suite}")
  endif()
  math(EXPR n "${count_${id}} / ${MAX_GROUP}")
  if(MAX_GROUP EQUAL 1)
    set(part_name "${full}")
  elseif(n EQUAL 0)
    set(part_name "${key}")
  else()
    math(EXPR shown "${n} + 1")
    set(part_name "${key}#${shown}")
  endif()
  string(MAKE_C_IDENTIFIER "${part_name}" part)
  if(NOT DEFINED "tests_${part}")
    list(APPEND "parts_${id}" "${part_name}")
    set("tests_${part}" "")
  endif()
  list(APPEND "tests_${part}" "${full}")
  math(EXPR "count_${id}" "${count_${id}} + 1")
endforeach()

# The bracket argument keeps names and filters literal in the ctest file.
set(out "")
set(total 0)
foreach(key IN LISTS groups)
  string(MAKE_C_IDENTIFIER "${key}" id)
  foreach(part_name IN LISTS "parts_${id}")
    string(MAKE_C_IDENTIFIER "${part_name}" part)
    list(LENGTH "tests_${part}" n)
    math(EXPR total "${total} + ${n}")
    list(JOIN "tests_${part}" ":" filter)
    set(env "${TEST_ENV}")
    # On Mesa's software renderer threads the thread sanitizer's deadlock detector fails
    # one of its own checks and then hangs in its report. Lock order is still checked by
    # every group that draws nothing.
    if(label_${id} MATCHES "-window-thread$" AND env MATCHES "^TSAN_OPTIONS=")
      string(APPEND env ":detect_deadlocks=0")
    endif()
    if(label_${id} STREQUAL "${FOLDER}-suite")
      list(LENGTH "parts_${id}" shards)
      list(FIND "parts_${id}" "${part_name}" shard)
      set(filter "${suite_${id}}.*")
      list(APPEND env "GTEST_TOTAL_SHARDS=${shards}" "GTEST_SHARD_INDEX=${shard}")
    endif()
    # Without measured times ctest starts the costliest first: the larger groups, and
    # thread, window and program groups (which wait on real time, on Xvfb or on the zarn
    # processes they start) before the rest, so that no long group is left to run alone
    # at the end.
    set(cost ${n})
    if(part_name MATCHES "Thread|Window|Program")
      math(EXPR cost "${n} * 4")
    endif()
    string(APPEND out
      "add_test([==[${part_name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${part_name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " LABELS [==[${label_${id}}]==] SKIP_RETURN_CODE 77 COST ${cost}"
      " ENVIRONMENT [==[${env}]==])\n")
  endforeach()
endforeach()
if(total EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests")
endif()
file(WRITE "${CTEST_FILE}" "${out}")
