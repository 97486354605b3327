# Tests whose verdict could hang on how threads are scheduled or on when a
# line answers: a flake in one of them shows up in the normal test run, not
# a week later. Each such test runs VORLAN_TIMING_REPEAT times over in one
# ctest entry (GoogleTest's own repeat) and carries the label "timing", so
#   ctest -L timing --repeat until-fail:50
# hunts for a rare one.
include_guard(GLOBAL)
include(GoogleTest)

# A sanitized program runs several times slower. There the tests that time a
# line give it VORLAN_TEST_SLOWDOWN times the room (VORLAN_TEST_SLOWDOWN is a
# compile definition of those tests), and each runs once: the native tree's
# five runs hunt the flakes, a sanitized tree's one run finds what its
# sanitizer finds, and two cores cannot afford more.
if(VORLAN_SANITIZER)
  set(VORLAN_TEST_SLOWDOWN 4)
  set(_vorlan_timing_repeat 1)
else()
  set(VORLAN_TEST_SLOWDOWN 1)
  set(_vorlan_timing_repeat 5)
endif()
set(VORLAN_TIMING_REPEAT ${_vorlan_timing_repeat} CACHE STRING
    "Runs of each timing-sensitive test in one ctest entry")

# vorlan_discover_tests(TARGET [TEST_PREFIX prefix] [TIMING gtest-filter])
# gtest_discover_tests for TARGET; the tests that TIMING matches are the
# timing-sensitive ones.
function(vorlan_discover_tests target)
  cmake_parse_arguments(arg "" "TEST_PREFIX;TIMING" "" ${ARGN})
  if(NOT arg_TIMING)
    gtest_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}" DISCOVERY_MODE PRE_TEST)
    return()
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}" DISCOVERY_MODE PRE_TEST
                       TEST_FILTER "-${arg_TIMING}")
  gtest_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}" DISCOVERY_MODE PRE_TEST
                       TEST_FILTER "${arg_TIMING}"
                       EXTRA_ARGS --gtest_repeat=${VORLAN_TIMING_REPEAT}
                       PROPERTIES LABELS timing)
endfunction()
