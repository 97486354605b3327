# What `cmake --install` puts where (directories: cmake/InstallDirs.cmake).
# Components, for the packages (cmake/Packaging.cmake):
#   plugin   vorlan.so, stripped, in the plug-in directory
#   note     the short install note for a gateway
#   config   the example configuration
#   doc      the READMEs
#   tools    vorlan-host, vorlan-sim, the host stand-in they load it into,
#            the service unit vorlan-host@.service and its example site file

install(TARGETS vorlan LIBRARY DESTINATION ${VORLAN_INSTALL_PLUGINDIR} COMPONENT plugin)
# Always stripped: it goes onto a gateway's flash, and the build tree keeps
# the unstripped one for a debugger.
install(CODE "
  set(_so \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VORLAN_INSTALL_PLUGINDIR}/vorlan.so\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${_so}\" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR \"could not strip \${_so} with ${CMAKE_STRIP}\")
  endif()"
  COMPONENT plugin)

configure_file(${CMAKE_CURRENT_LIST_DIR}/INSTALL-gateway.txt.in
               ${PROJECT_BINARY_DIR}/INSTALL-gateway.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/INSTALL-gateway.txt
        DESTINATION ${VORLAN_INSTALL_DOCDIR} RENAME INSTALL.txt COMPONENT note)

install(FILES tools/host/example-config.json DESTINATION ${VORLAN_INSTALL_DOCDIR} COMPONENT config)
install(FILES README.md DESTINATION ${VORLAN_INSTALL_DOCDIR} COMPONENT doc)

if(VORLAN_BUILD_TOOLS)
  install(FILES tools/host/README.md DESTINATION ${VORLAN_INSTALL_DOCDIR}
          RENAME vorlan-host.md COMPONENT doc)
  install(TARGETS vorlan-host vorlan-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # A site's file for the service; the gateway has no use for it.
  install(FILES tools/host/example-site.json DESTINATION ${VORLAN_INSTALL_DOCDIR} COMPONENT tools)
  # The stand-in is the bench host's private library, beside the plug-in it hosts.
  install(TARGETS qarnhost LIBRARY DESTINATION ${VORLAN_INSTALL_PLUGINDIR} COMPONENT tools)
  set_target_properties(vorlan-host PROPERTIES INSTALL_RPATH "$ORIGIN/${VORLAN_BIN_TO_PLUGINDIR}")
  # The unit names vorlan-host by its installed path, and the prefix is known
  # only when installing (cpack installs into /usr, `make install` into
  # PREFIX): it is made then.
  install(CODE "
    # One file a destination: installs into two prefixes may run at once.
    string(MD5 _dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(_unit \"${PROJECT_BINARY_DIR}/service/\${_dest}/vorlan-host@.service\")
    set(VORLAN_HOST \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorlan-host\")
    set(VORLAN_DOC \"\${CMAKE_INSTALL_PREFIX}/${VORLAN_INSTALL_DOCDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/tools/host/vorlan-host@.service.in\" \"\${_unit}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VORLAN_INSTALL_SYSTEMDDIR}\"
         TYPE FILE FILES \"\${_unit}\")"
    COMPONENT tools)
endif()
