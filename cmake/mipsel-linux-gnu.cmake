# Gateway target: MIPS32 little-endian Linux.
#
# Defaults to Debian's cross compiler (g++-mipsel-linux-gnu). A gateway vendor's
# SDK builds the same way (README: "Build for your gateway"):
#   -DVORLAN_MIPSEL_PREFIX=/opt/sdk/bin/mipsel-gw-linux-gnu-    compiler prefix
#   -DVORLAN_MIPSEL_SYSROOT=/opt/sdk/staging      where the target's headers and
#                                                 libraries are looked for
#   -DCMAKE_SYSROOT=/opt/sdk/sysroot              passed as --sysroot, only if the
#                                                 compiler needs to be told
#   -DVORLAN_MIPSEL_FLAGS="-march=24kc -msoft-float"   for every compile and link
# Only the plug-in is built by default when cross-compiling; the tests
# (-DVORLAN_BUILD_TESTS=ON) run under qemu-mipsel (cmake/MipselEmulator.cmake).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(VORLAN_MIPSEL_PREFIX "mipsel-linux-gnu-" CACHE STRING
  "Cross compiler prefix, with its directory if it is not on PATH")
set(VORLAN_MIPSEL_SYSROOT "" CACHE PATH
  "Root holding the target's headers and libraries (usr/include, usr/lib); empty: CMAKE_SYSROOT")
set(VORLAN_MIPSEL_FLAGS "" CACHE STRING
  "Flags for every compile and link, such as -march=24kc or -msoft-float")
set(VORLAN_MIPSEL_QEMU_LD_PREFIX "" CACHE PATH
  "Root of the target's C library for qemu -L; empty: where the compiler finds it")

# try_compile projects read this file again; these must reach them too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  VORLAN_MIPSEL_PREFIX VORLAN_MIPSEL_SYSROOT VORLAN_MIPSEL_FLAGS VORLAN_MIPSEL_QEMU_LD_PREFIX)

set(CMAKE_C_COMPILER "${VORLAN_MIPSEL_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${VORLAN_MIPSEL_PREFIX}g++")

set(CMAKE_C_FLAGS_INIT "${VORLAN_MIPSEL_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VORLAN_MIPSEL_FLAGS}")
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "${VORLAN_MIPSEL_FLAGS}")
endforeach()

# Debian keeps the target's libraries in multiarch directories
# (usr/lib/mipsel-linux-gnu); a vendor compiler usually prints nothing here.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
  OUTPUT_VARIABLE _vorlan_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_vorlan_multiarch)
  set(CMAKE_LIBRARY_ARCHITECTURE "${_vorlan_multiarch}")
endif()

# Search the target's roots only, never the build machine's libraries
# (CMAKE_SYSROOT, when given, is searched as well).
set(CMAKE_FIND_ROOT_PATH ${VORLAN_MIPSEL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files and prefixes their paths with the root.
set(_r "${VORLAN_MIPSEL_SYSROOT}")
if(NOT _r)
  set(_r "${CMAKE_SYSROOT}")
endif()
if(_r)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_r}")
  set(ENV{PKG_CONFIG_LIBDIR}
    "${_r}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:${_r}/usr/lib/pkgconfig:${_r}/usr/share/pkgconfig")
  unset(ENV{PKG_CONFIG_PATH})
endif()

# 64-bit std::atomic is not lock-free on MIPS32 and calls into libatomic. At the
# end of the link line and --as-needed, so only programs that use it depend on it.
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state"
  CACHE STRING "Libraries linked into every target program")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}"
  CACHE STRING "Libraries linked into every target program")

# The test programs' emulator, set up only when tests are built.
set(VORLAN_TARGET_EMULATOR_SETUP "${CMAKE_CURRENT_LIST_DIR}/MipselEmulator.cmake")
