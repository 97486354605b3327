# vorlan_compile_together(TARGET GROUP source...): the sources are compiled as
# one unit (a unity build of that group alone; the target's other sources
# are compiled each on its own). For files that share an expensive header:
# CLI11 costs every file that includes it seconds of compiling for the
# header alone, since its validators are objects made in each such file.
# The sources must not define the same names in their anonymous namespaces.
# VORLAN_COMPILE_TOGETHER=OFF compiles each of them on its own again.
include_guard(GLOBAL)

option(VORLAN_COMPILE_TOGETHER "Compile the files that share an expensive header as one unit" ON)

function(vorlan_compile_together target group)
  if(NOT VORLAN_COMPILE_TOGETHER)
    return()
  endif()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
