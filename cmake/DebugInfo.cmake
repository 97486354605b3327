# How much debug information an optimised (RelWithDebInfo) tree carries:
#   full    -g, as CMake gives it
#   lines   -g1: functions, files and lines, which is what a backtrace and a
#           sanitizer's report print, without the locations of every variable
#           through the optimiser; GCC's tracking of those is about a third of
#           the CPU of compiling an -O2 -g file here (BENCHMARKS.md).
# What is installed or packaged is stripped either way. The trees of
# CMakePresets.json that `make test` builds optimised say lines; a debugger
# session that wants the variables configures with -DVORLAN_DEBUG_INFO=full.
# -O0 trees keep -g: there is no optimiser to track variables through.
include_guard(GLOBAL)

set(VORLAN_DEBUG_INFO full CACHE STRING "Debug information of an optimised tree: full (-g) or lines (-g1)")
set_property(CACHE VORLAN_DEBUG_INFO PROPERTY STRINGS full lines)
if(VORLAN_DEBUG_INFO STREQUAL "lines")
  # After CMAKE_CXX_FLAGS_RELWITHDEBINFO's -g on the command line, so it wins.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
elseif(NOT VORLAN_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "VORLAN_DEBUG_INFO: '${VORLAN_DEBUG_INFO}' is neither full nor lines")
endif()
