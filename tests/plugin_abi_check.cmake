# Reads the built vorlan.so and fails when it exports more than its entry
# point, needs more than the standard run-time libraries, carries another
# soname, or defines what the host must provide.
#   cmake -DLIBRARY=path/vorlan.so -DREADELF=readelf -P plugin_abi_check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var LIBRARY READELF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

function(readelf out)
  execute_process(COMMAND ${READELF} ${ARGN} ${LIBRARY}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf ${ARGN} failed on ${LIBRARY}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")

readelf(header -h)
if(NOT header MATCHES "Type:[ ]+DYN")
  list(APPEND failures "not a shared object")
endif()
if(DEFINED EXPECT_MACHINE AND NOT header MATCHES "${EXPECT_MACHINE}")
  list(APPEND failures "machine is not ${EXPECT_MACHINE}")
endif()
if(DEFINED EXPECT_DATA AND NOT header MATCHES "Data:[^\n]*${EXPECT_DATA}")
  list(APPEND failures "data encoding is not ${EXPECT_DATA}")
endif()
if(DEFINED EXPECT_CLASS AND NOT header MATCHES "Class:[ ]+${EXPECT_CLASS}")
  list(APPEND failures "class is not ${EXPECT_CLASS}")
endif()

readelf(dynamic -d -W)
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[vorlan\\.so\\]")
  list(APPEND failures "soname is not vorlan.so")
endif()
set(allowed_needed libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" needed_lines "${dynamic}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" lib "${line}")
  list(APPEND needed ${lib})
  if(NOT lib IN_LIST allowed_needed)
    list(APPEND failures "needs ${lib}")
  endif()
endforeach()

readelf(symbols --dyn-syms -W)
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
set(undefined "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(NOT line MATCHES "^ *[0-9]+: ")
    continue()
  endif()
  string(REGEX REPLACE " +" ";" f "${line}")
  list(FILTER f EXCLUDE REGEX "^$")
  list(LENGTH f n)
  if(n LESS 8)
    continue()
  endif()
  list(GET f 4 bind)
  list(GET f 6 ndx)
  list(GET f 7 name)
  string(REGEX REPLACE "@.*" "" name "${name}")
  if(ndx STREQUAL "UND")
    list(APPEND undefined ${name})
  elseif(NOT bind STREQUAL "LOCAL" AND NOT ndx STREQUAL "ABS")
    list(APPEND exported ${name})
  endif()
endforeach()

if(NOT exported STREQUAL "get_providers")
  list(APPEND failures "exports [${exported}] instead of get_providers alone")
endif()

# A sample of what the host process must provide: host operations, the host
# classes' type information and jsoncpp.
foreach(required
    _ZN11QarnVDevice6SendSPEiPKhjb
    _ZN11QarnVDevice17SaveDeviceHistoryEPKhj
    _ZN8SPModbus16modbus_read_bitsEii
    _ZN8SPModbus11InitSettingERKN4Json5ValueE
    _ZTI8SPModbus
    _Z9get_ttimeN5boost10posix_time5ptimeE
    _ZN4Json5ValueixEPKc)
  if(NOT required IN_LIST undefined)
    list(APPEND failures "${required} is not left to the host")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "vorlan.so:\n  ${text}")
endif()
message(STATUS "vorlan.so: soname vorlan.so, needs [${needed}], exports [${exported}], "
               "leaves host and jsoncpp symbols undefined")
