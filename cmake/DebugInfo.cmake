# How much debug information the trees that are built with -g carry
# (Debug, RelWithDebInfo):
#   full    -g, as CMake gives it
#   lines   -g1: functions, files and lines, which is what a backtrace and a
#           sanitizer's report print, without the types and the locations of
#           every variable. At -O2, GCC's tracking of those through the
#           optimiser is about a third of the CPU of compiling a file here; at
#           -O0 under a sanitizer the types are still 7-8 % (BENCHMARKS.md).
# What is installed or packaged is stripped either way. The trees of
# CMakePresets.json say lines; a debugger session that wants the variables
# configures with -DVORLAN_DEBUG_INFO=full.
include_guard(GLOBAL)

set(VORLAN_DEBUG_INFO full CACHE STRING "Debug information of a -g tree: full (-g) or lines (-g1)")
set_property(CACHE VORLAN_DEBUG_INFO PROPERTY STRINGS full lines)
if(VORLAN_DEBUG_INFO STREQUAL "lines")
  # After the build type's -g on the command line, so it wins.
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
elseif(NOT VORLAN_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "VORLAN_DEBUG_INFO: '${VORLAN_DEBUG_INFO}' is neither full nor lines")
endif()
