# The project's version (project(VERSION), the one place it is written) and the
# git commit of the sources, for the plug-in and the tools. The commit is read
# at every build, not only at configure time, so a rebuild after a new commit
# says so; the header is rewritten only when its text changes.
#
#   vorlan_version   include directory of the generated vorlan_version.h:
#                    VORLAN_VERSION "1.2.3", VORLAN_GIT_COMMIT "0123abcd4567[-dirty]",
#                    VORLAN_PLUGIN_VERSION_PREFIX "vorlan.so version "
set(_vorlan_version_dir "${PROJECT_BINARY_DIR}/generated")
set(_vorlan_version_header "${_vorlan_version_dir}/vorlan_version.h")

add_custom_target(vorlan_version_header
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${_vorlan_version_header}
          -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersionHeader.cmake
  BYPRODUCTS ${_vorlan_version_header}
  COMMENT ""
  VERBATIM)

add_library(vorlan_version INTERFACE)
target_include_directories(vorlan_version INTERFACE ${_vorlan_version_dir})
add_dependencies(vorlan_version vorlan_version_header)
