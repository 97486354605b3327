# The two libraries the plug-in is compiled against. It only needs their
# headers: jsoncpp's symbols are left to the host process, Boost.Date_Time is
# header-only. The jsoncpp library itself is linked only by what runs here (the
# host stand-in, the tests and the tools).
#
#   vorlan_jsoncpp_headers   jsoncpp's include directory
#   vorlan_boost_headers     Boost's include directory
#   vorlan_jsoncpp           the library and its headers (only with tests or tools)

# jsoncpp: JSONCPP_INCLUDE_DIR if given, else jsoncpp's CMake package, else
# pkg-config, else json/json.h wherever the target's root has it.
set(JSONCPP_INCLUDE_DIR "" CACHE PATH "Directory holding json/json.h (empty: look for jsoncpp)")

function(_vorlan_package_include_dir out)
  foreach(target jsoncpp_lib JsonCpp::JsonCpp jsoncpp_static)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT dirs)
      # JsonCpp::JsonCpp names the real target only through its link interface.
      get_target_property(linked ${target} INTERFACE_LINK_LIBRARIES)
      if(linked AND TARGET ${linked})
        get_target_property(dirs ${linked} INTERFACE_INCLUDE_DIRECTORIES)
      endif()
    endif()
    if(dirs)
      list(GET dirs 0 dir)
      set(${out} "${dir}" PARENT_SCOPE)
      set(_vorlan_jsoncpp_package_target ${target} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(_vorlan_jsoncpp_dir "")
set(_vorlan_jsoncpp_package_target "")
if(JSONCPP_INCLUDE_DIR)
  set(_vorlan_jsoncpp_dir "${JSONCPP_INCLUDE_DIR}")
  set(_vorlan_jsoncpp_from "JSONCPP_INCLUDE_DIR")
else()
  find_package(jsoncpp CONFIG QUIET)
  if(jsoncpp_FOUND)
    _vorlan_package_include_dir(_vorlan_jsoncpp_dir)
    set(_vorlan_jsoncpp_from "jsoncpp's CMake package, ${jsoncpp_DIR}")
  endif()
  if(NOT _vorlan_jsoncpp_dir)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(JSONCPP QUIET IMPORTED_TARGET jsoncpp)
    endif()
    if(JSONCPP_FOUND)
      list(GET JSONCPP_INCLUDE_DIRS 0 _vorlan_jsoncpp_dir)
      set(_vorlan_jsoncpp_from "pkg-config")
    endif()
  endif()
  if(NOT _vorlan_jsoncpp_dir)
    find_path(_vorlan_jsoncpp_found json/json.h PATH_SUFFIXES jsoncpp NO_CACHE)
    if(_vorlan_jsoncpp_found)
      set(_vorlan_jsoncpp_dir "${_vorlan_jsoncpp_found}")
      set(_vorlan_jsoncpp_from "found by searching include directories")
    endif()
  endif()
endif()
if(NOT _vorlan_jsoncpp_dir)
  message(FATAL_ERROR
    "jsoncpp headers not found: set JSONCPP_INCLUDE_DIR to the directory that holds "
    "json/json.h (for a gateway: the one in your SDK's sysroot)")
endif()
get_filename_component(_vorlan_jsoncpp_dir "${_vorlan_jsoncpp_dir}" ABSOLUTE)
if(NOT EXISTS "${_vorlan_jsoncpp_dir}/json/json.h")
  message(FATAL_ERROR "jsoncpp headers: no json/json.h in ${_vorlan_jsoncpp_dir} "
                      "(from ${_vorlan_jsoncpp_from})")
endif()
file(STRINGS "${_vorlan_jsoncpp_dir}/json/version.h" _vorlan_jsoncpp_version
     REGEX "define JSONCPP_VERSION_STRING")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" VORLAN_JSONCPP_VERSION "${_vorlan_jsoncpp_version}")
message(STATUS "jsoncpp headers: ${_vorlan_jsoncpp_dir} (${_vorlan_jsoncpp_from}), "
               "version ${VORLAN_JSONCPP_VERSION}")
add_library(vorlan_jsoncpp_headers INTERFACE)
target_include_directories(vorlan_jsoncpp_headers SYSTEM INTERFACE "${_vorlan_jsoncpp_dir}")

# Boost: Boost_INCLUDE_DIR if given, else wherever the target's root has it.
if(Boost_INCLUDE_DIR)
  # A Boost CMake package elsewhere would otherwise win over the directory given.
  set(Boost_NO_BOOST_CMAKE ON)
endif()
find_package(Boost 1.74 QUIET)
if(NOT Boost_FOUND OR NOT EXISTS "${Boost_INCLUDE_DIRS}/boost/date_time/posix_time/posix_time.hpp")
  message(FATAL_ERROR
    "Boost.Date_Time headers (1.74 or newer) not found: set Boost_INCLUDE_DIR to the directory "
    "that holds boost/date_time (the build machine's /usr/include will do: the headers do not "
    "depend on the architecture)")
endif()
set(_vorlan_boost_dir "${Boost_INCLUDE_DIRS}")
if(CMAKE_CROSSCOMPILING)
  # Boost_INCLUDE_DIR may well be the build machine's /usr/include, whose C
  # library headers must not get ahead of the target's: only boost/ is passed on.
  set(_vorlan_boost_dir "${CMAKE_BINARY_DIR}/boost-only")
  file(MAKE_DIRECTORY "${_vorlan_boost_dir}")
  file(CREATE_LINK "${Boost_INCLUDE_DIRS}/boost" "${_vorlan_boost_dir}/boost" SYMBOLIC)
endif()
message(STATUS "Boost headers: ${Boost_INCLUDE_DIRS} (Boost ${Boost_VERSION_STRING})")
add_library(vorlan_boost_headers INTERFACE)
target_include_directories(vorlan_boost_headers SYSTEM INTERFACE "${_vorlan_boost_dir}")

# The library, for what is linked and run here.
if(VORLAN_BUILD_TESTS OR VORLAN_BUILD_TOOLS)
  add_library(vorlan_jsoncpp INTERFACE)
  target_link_libraries(vorlan_jsoncpp INTERFACE vorlan_jsoncpp_headers)
  if(_vorlan_jsoncpp_package_target)
    target_link_libraries(vorlan_jsoncpp INTERFACE ${_vorlan_jsoncpp_package_target})
  elseif(TARGET PkgConfig::JSONCPP)
    target_link_libraries(vorlan_jsoncpp INTERFACE PkgConfig::JSONCPP)
  else()
    find_library(JSONCPP_LIBRARY NAMES jsoncpp)
    if(NOT JSONCPP_LIBRARY)
      message(FATAL_ERROR "The tests and tools link jsoncpp: set JSONCPP_LIBRARY to libjsoncpp.so")
    endif()
    target_link_libraries(vorlan_jsoncpp INTERFACE ${JSONCPP_LIBRARY})
  endif()
endif()
