# Where `cmake --install` puts things, relative to the prefix. The bench host
# finds the plug-in and the simulator from its own directory through these.
include(GNUInstallDirs)
set(VORLAN_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/vorlan" CACHE STRING
  "Directory of the plug-in (and the bench host's stand-in library), relative to the prefix")
set(VORLAN_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/vorlan" CACHE STRING
  "Directory of the README and the example configuration, relative to the prefix")
# lib/, not the multiarch libdir: systemd looks in PREFIX/lib/systemd/system
# for /usr and /usr/local alike.
set(VORLAN_INSTALL_SYSTEMDDIR "lib/systemd/system" CACHE STRING
  "Directory of the bench host's service unit, relative to the prefix")
foreach(_dir VORLAN_INSTALL_SYSTEMDDIR VORLAN_INSTALL_PLUGINDIR VORLAN_INSTALL_DOCDIR CMAKE_INSTALL_BINDIR)
  if(IS_ABSOLUTE "${${_dir}}")
    message(FATAL_ERROR "${_dir} must be relative to the prefix: the installed tools find "
                        "each other through it")
  endif()
endforeach()

# bin/ -> the plug-in directory, for the installed bench host.
file(RELATIVE_PATH VORLAN_BIN_TO_PLUGINDIR "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${VORLAN_INSTALL_PLUGINDIR}")
