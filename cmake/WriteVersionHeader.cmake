# cmake -DSOURCE_DIR=... -DVERSION=1.2.3 -DOUTPUT=.../vorlan_version.h -P WriteVersionHeader.cmake
# "unknown" for sources outside git; "-dirty" when tracked files differ from
# the commit, so a build from changed sources never passes for the commit.
set(commit unknown)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND head)
    set(commit ${head})
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND commit -dirty)
    endif()
  endif()
endif()

string(CONCAT text
  "// Written by cmake/WriteVersionHeader.cmake at every build.\n"
  "#pragma once\n"
  "#define VORLAN_VERSION \"${VERSION}\"\n"
  "#define VORLAN_GIT_COMMIT \"${commit}\"\n"
  "// How the plug-in file names its version: this prefix, then the version and\n"
  "// commit, NUL-terminated; `vorlan-host --version` scans the file for it.\n"
  "#define VORLAN_PLUGIN_VERSION_PREFIX \"vorlan.so version \"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
