# GoogleTest programs, declared once for every tree.
#
#   vorlan_test_program(NAME
#     [TEST_PREFIX prefix] [TIMING gtest-filter]
#     [TESTS file...]          test files that start no thread
#     [THREAD_TESTS file...]   test files that start a thread, or a process that does
#     [LIBRARIES target...] [DEFINITIONS def...] [DEPENDS target...])
#
# A new test file is one more line in TESTS or THREAD_TESTS of its folder's
# program. ThreadSanitizer can only find a race where threads run, and each
# instrumented test file costs its tree many seconds: the TSan tree compiles
# THREAD_TESTS alone, and has no program at all where there are none
# (VORLAN_TSAN_EVERY_TEST=ON builds everything there too). Every other tree
# compiles both lists. The tests are registered by vorlan_discover_tests
# (TimingTests.cmake), under the same names in every tree.
include_guard(GLOBAL)
include(TimingTests)

option(VORLAN_TSAN_EVERY_TEST "In the ThreadSanitizer tree, also the tests that start no thread" OFF)

if(VORLAN_SANITIZER STREQUAL "thread" AND NOT VORLAN_TSAN_EVERY_TEST)
  set(VORLAN_THREAD_TESTS_ONLY ON)
else()
  set(VORLAN_THREAD_TESTS_ONLY OFF)
endif()

# GoogleTest's header, parsed once per tree rather than once per test file:
# every test program reuses the precompiled header of one small program built
# with the same flags (a program, so that it is compiled as position-
# independent executable code, as they are).
option(VORLAN_TEST_PCH "Precompile GoogleTest's header for the test programs" ON)
function(_vorlan_test_pch)
  set(main ${CMAKE_BINARY_DIR}/vorlan_test_pch.cpp)
  file(CONFIGURE OUTPUT ${main}
       CONTENT "// The owner of the test programs' precompiled header.\nint main() { return 0; }\n")
  add_executable(vorlan_test_pch EXCLUDE_FROM_ALL ${main})
  target_link_libraries(vorlan_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(vorlan_test_pch PRIVATE <gtest/gtest.h>)
endfunction()

function(vorlan_test_program name)
  cmake_parse_arguments(arg "" "TEST_PREFIX;TIMING"
                        "TESTS;THREAD_TESTS;LIBRARIES;DEFINITIONS;DEPENDS" ${ARGN})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorlan_test_program(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(sources ${arg_THREAD_TESTS})
  if(NOT VORLAN_THREAD_TESTS_ONLY)
    list(APPEND sources ${arg_TESTS})
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(VORLAN_TEST_PCH)
    if(NOT TARGET vorlan_test_pch)
      _vorlan_test_pch()
    endif()
    target_precompile_headers(${name} REUSE_FROM vorlan_test_pch)
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  set(discover ${name})
  if(arg_TEST_PREFIX)
    list(APPEND discover TEST_PREFIX ${arg_TEST_PREFIX})
  endif()
  if(arg_TIMING)
    list(APPEND discover TIMING ${arg_TIMING})
  endif()
  vorlan_discover_tests(${discover})
endfunction()

# vorlan_test_support(NAME [STATIC|EXECUTABLE] source...): a library (or a
# helper program) that test programs build on. It is built only where a
# program that is built needs it, so the TSan tree skips what only the tests
# without threads use. The caller adds its libraries and definitions as usual.
function(vorlan_test_support name kind)
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${name} EXCLUDE_FROM_ALL ${ARGN})
  else()
    add_library(${name} ${kind} EXCLUDE_FROM_ALL ${ARGN})
  endif()
endfunction()
