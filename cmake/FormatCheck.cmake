# The tree's format, checked once: by the native tree's suite (the other
# trees build the same sources).
if(VORLAN_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND VORLAN_SANITIZER STREQUAL "")
  find_program(VORLAN_CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
  add_test(NAME format_check COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-format.sh
                                     ${PROJECT_SOURCE_DIR})
  set_tests_properties(format_check PROPERTIES ENVIRONMENT CLANG_FORMAT=${VORLAN_CLANG_FORMAT})
endif()
