# Sanitizer builds of the whole project, every target alike (the host
# stand-in, vorlan.so, tests and tools):
#   -DVORLAN_SANITIZER=address   AddressSanitizer, LeakSanitizer and UBSan
#   -DVORLAN_SANITIZER=thread    ThreadSanitizer
#   -DVORLAN_BUILD_FUZZ=ON       libFuzzer targets (clang): the code is built as
#                                for address, plus fuzzer coverage
set(VORLAN_SANITIZER "" CACHE STRING "Sanitizer for every target: empty, address or thread")
set_property(CACHE VORLAN_SANITIZER PROPERTY STRINGS "" address thread)
option(VORLAN_BUILD_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(VORLAN_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VORLAN_BUILD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(VORLAN_SANITIZER STREQUAL "")
    set(VORLAN_SANITIZER address CACHE STRING "" FORCE)
  elseif(NOT VORLAN_SANITIZER STREQUAL "address")
    message(FATAL_ERROR "VORLAN_BUILD_FUZZ goes with VORLAN_SANITIZER=address only")
  endif()
endif()

if(VORLAN_SANITIZER STREQUAL "")
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "Sanitizer builds are native only")
endif()

if(VORLAN_SANITIZER STREQUAL "address")
  set(_vorlan_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's null checks make the address of a constant no longer a constant
    # expression, which breaks the static_asserts over the driver's tables.
    # A null access still ends in AddressSanitizer's SEGV report; the clang
    # fuzz tree keeps the checks.
    list(APPEND _vorlan_sanitize -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute)
  endif()
  set(_vorlan_report_options
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    LSAN_OPTIONS=report_objects=1)
elseif(VORLAN_SANITIZER STREQUAL "thread")
  set(_vorlan_sanitize -fsanitize=thread)
  set(_vorlan_report_options TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1)
else()
  message(FATAL_ERROR "VORLAN_SANITIZER: '${VORLAN_SANITIZER}' is none of address, thread")
endif()

add_compile_options(${_vorlan_sanitize} -fno-omit-frame-pointer)
# Only programs link the run-time. Shared libraries leave its symbols to the
# program, as vorlan.so leaves the host's, so the plug-in still names no
# library but the system's and loads into any program built with these flags.
foreach(_flag IN LISTS _vorlan_sanitize)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${_flag}>")
endforeach()
if(VORLAN_BUILD_FUZZ)
  # Coverage for the fuzzer in every object; only the fuzz programs link
  # libFuzzer's main (-fsanitize=fuzzer, tests/fuzz).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Any report fails the test that produced it, also for ctest run by hand: ctest
# reads this file before it starts the tests, and they inherit its environment.
# Options already in the environment go last and so win.
set(_vorlan_env_file "${CMAKE_BINARY_DIR}/sanitizer_options.cmake")
set(_vorlan_env_text "# Written by cmake/Sanitizers.cmake\n")
foreach(_opt IN LISTS _vorlan_report_options)
  string(REGEX MATCH "^[A-Z]+_OPTIONS" _name "${_opt}")
  string(REGEX REPLACE "^[A-Z]+_OPTIONS=" "" _value "${_opt}")
  string(APPEND _vorlan_env_text
    "if(DEFINED ENV{${_name}})\n"
    "  set(ENV{${_name}} \"${_value}:\$ENV{${_name}}\")\n"
    "else()\n"
    "  set(ENV{${_name}} \"${_value}\")\n"
    "endif()\n")
endforeach()
file(WRITE "${_vorlan_env_file}" "${_vorlan_env_text}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_vorlan_env_file}")
