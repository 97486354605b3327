# Gateway target: MIPS32 little-endian Linux.
#
# Defaults to Debian's cross compiler (g++-mipsel-linux-gnu). A gateway vendor's
# own toolchain builds the same way:
#   -DVORLAN_MIPSEL_PREFIX=/opt/sdk/bin/mipsel-openwrt-linux-
#   -DCMAKE_SYSROOT=/opt/sdk/staging     (only if its compiler does not know it)
#   -DVORLAN_MIPSEL_SYSROOT=/opt/sdk/staging
# Test programs run under qemu-mipsel, so ctest and gtest_discover_tests work
# in the cross tree as in the native one.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(VORLAN_MIPSEL_PREFIX "mipsel-linux-gnu-" CACHE STRING
  "Cross compiler prefix, with its directory if it is not on PATH")
set(VORLAN_MIPSEL_SYSROOT "" CACHE PATH
  "Root holding the target's libraries (jsoncpp, GoogleTest): usr/include, usr/lib")
set(VORLAN_MIPSEL_QEMU_LD_PREFIX "" CACHE PATH
  "Root of the target's C library for qemu -L; empty: where the compiler finds it")

# try_compile projects read this file again; these must reach them too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  VORLAN_MIPSEL_PREFIX VORLAN_MIPSEL_SYSROOT VORLAN_MIPSEL_QEMU_LD_PREFIX)

set(CMAKE_C_COMPILER "${VORLAN_MIPSEL_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${VORLAN_MIPSEL_PREFIX}g++")

# Debian keeps the target's libraries in multiarch directories
# (usr/lib/mipsel-linux-gnu); a vendor compiler usually prints nothing here.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
  OUTPUT_VARIABLE _vorlan_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_vorlan_multiarch)
  set(CMAKE_LIBRARY_ARCHITECTURE "${_vorlan_multiarch}")
endif()

# Search the target's roots only, never the build machine's libraries.
set(CMAKE_FIND_ROOT_PATH ${VORLAN_MIPSEL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files and prefixes their paths with the root.
if(VORLAN_MIPSEL_SYSROOT)
  set(_r "${VORLAN_MIPSEL_SYSROOT}")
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

# qemu -L alone is not enough: the emulated loader may still pick up another
# mipsel C library (a multiarch one installed on the build machine), and programs
# that start threads then crash. LD_LIBRARY_PATH pins the compiler's own.
set(_ld_prefix "${VORLAN_MIPSEL_QEMU_LD_PREFIX}")
if(NOT _ld_prefix)
  set(_ld_prefix "${CMAKE_SYSROOT}")
endif()
if(NOT _ld_prefix)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so.6
    OUTPUT_VARIABLE _libc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${_libc}")
    get_filename_component(_libc "${_libc}" REALPATH)
    get_filename_component(_libdir "${_libc}" DIRECTORY)
    get_filename_component(_ld_prefix "${_libdir}" DIRECTORY)
  endif()
endif()

set(_ld_path "${_ld_prefix}/lib" "${_ld_prefix}/usr/lib")
if(VORLAN_MIPSEL_SYSROOT)
  list(APPEND _ld_path
    "${VORLAN_MIPSEL_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}"
    "${VORLAN_MIPSEL_SYSROOT}/usr/lib")
endif()
list(JOIN _ld_path ":" _ld_path)

find_program(VORLAN_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${VORLAN_QEMU_MIPSEL};-L;${_ld_prefix};-E;LD_LIBRARY_PATH=${_ld_path}")

# Test CMake skips what cannot run under emulation (sanitizers, say).
set(VORLAN_TARGET_EMULATED TRUE)
