# ctest starts the costliest tests first, by the times of the tree's earlier
# runs; a fresh tree has none and starts them in the order they are listed,
# so a test that waits on a line or a child for a minute, started among the
# last, ends the whole run a minute late on two cores. test-costs.txt holds
# the seconds of the long ones per kind of tree (measured on two cores,
# BENCHMARKS.md); they seed the tree's cost file, unless ctest has already
# written one, whose own times are better. A test not in the table starts
# after those in it, as before.
include_guard(GLOBAL)

function(vorlan_seed_test_costs)
  set(cost_file ${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt)
  if(EXISTS ${cost_file})
    return()
  endif()
  if(VORLAN_BUILD_FUZZ)
    return()
  elseif(CMAKE_CROSSCOMPILING)
    set(tree mipsel)
  elseif(VORLAN_SANITIZER STREQUAL "address")
    set(tree asan)
  elseif(VORLAN_SANITIZER STREQUAL "thread")
    set(tree tsan)
  else()
    set(tree native)
  endif()
  set(table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test-costs.txt)
  file(STRINGS ${table} lines REGEX "^[^#]")
  list(POP_FRONT lines header)
  string(REGEX REPLACE "[ \t]+" ";" header "${header}")
  list(FIND header ${tree} column)
  if(column LESS 1)
    message(FATAL_ERROR "${table}: no column ${tree}")
  endif()
  set(text "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 test)
    list(GET fields ${column} seconds)
    if(NOT seconds STREQUAL "-")
      # ctest's own format: name, runs the cost is the mean of, cost.
      string(APPEND text "${test} 1 ${seconds}\n")
    endif()
  endforeach()
  # The failed tests of the last run would follow the separator: none yet.
  file(WRITE ${cost_file} "${text}---\n")
endfunction()
