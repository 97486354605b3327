# Test programs of the gateway tree run under qemu-mipsel, so ctest and
# gtest_discover_tests work there as in the native tree. Included only when
# tests are built: the plug-in alone needs no emulator.

# qemu -L alone is not enough: the emulated loader may still pick up another
# mipsel C library (a multiarch one installed on the build machine), and programs
# that start threads then crash. LD_LIBRARY_PATH pins the compiler's own.
set(_ld_prefix "${VORLAN_MIPSEL_QEMU_LD_PREFIX}")
if(NOT _ld_prefix)
  set(_ld_prefix "${CMAKE_SYSROOT}")
endif()
if(NOT _ld_prefix)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6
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

find_program(VORLAN_QEMU_MIPSEL qemu-mipsel)
if(NOT VORLAN_QEMU_MIPSEL)
  message(FATAL_ERROR "The gateway tree's tests run under qemu-mipsel (Debian: qemu-user), "
                      "which is not on PATH; without tests: -DVORLAN_BUILD_TESTS=OFF")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${VORLAN_QEMU_MIPSEL};-L;${_ld_prefix};-E;LD_LIBRARY_PATH=${_ld_path}")

# Test CMake skips what cannot run under emulation (sanitizers, say).
set(VORLAN_TARGET_EMULATED TRUE)
