# `cpack` in a build tree:
#   TGZ  vorlan-<version>-<arch>.tar.gz for the gateway: the stripped plug-in,
#        the example configuration and the install note (the cross tree's default)
#   DEB  vorlan-tools_<version>_<debian arch>.deb: the bench host, the simulator,
#        the native plug-in, the docs and the example configuration (the native
#        tree's default)
# Which components each holds: cmake/CPackComponents.cmake, read per generator.
set(CPACK_PACKAGE_NAME vorlan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Genset controller driver plug-in (Modbus RTU) and its bench tools")
set(CPACK_PACKAGE_CONTACT "vorlan developers")
set(CPACK_PACKAGE_FILE_NAME vorlan-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackComponents.cmake)
set(CPACK_VORLAN_BUILD_TOOLS ${VORLAN_BUILD_TOOLS})

set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME vorlan-tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vorlan-host loads the driver plug-in as the site host does and polls a genset\n"
  "controller over a Modbus RTU line; vorlan-sim simulates the controller on a pty.\n"
  "Holds the native plug-in, the host stand-in it is loaded into, and the docs.")
# Depends: from what the programs link; the stand-in is the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/host)

if(CMAKE_CROSSCOMPILING)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
