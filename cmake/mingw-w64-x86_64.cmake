# Cross-build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
# Programs are linked statically: kvs-scan.exe runs without any DLL beside it.
# The libraries (Qt among them) come from scripts/windows/build-deps, in
# ${XDG_CACHE_HOME:-~/.cache}/kvs-scanner/windows-deps/prefix (or in $KVS_WINDOWS_DEPS/prefix);
# nothing from the build machine's /usr is searched, but for the Qt build's host tools.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVS_MINGW_HOST x86_64-w64-mingw32)
# The POSIX thread model: std::thread and std::mutex need it with GCC 12.
find_program(CMAKE_C_COMPILER ${KVS_MINGW_HOST}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${KVS_MINGW_HOST}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${KVS_MINGW_HOST}-windres)

if(DEFINED ENV{KVS_WINDOWS_DEPS} AND NOT "$ENV{KVS_WINDOWS_DEPS}" STREQUAL "")
  set(KVS_WINDOWS_DEPS_PREFIX "$ENV{KVS_WINDOWS_DEPS}/prefix")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(KVS_WINDOWS_DEPS_PREFIX "$ENV{XDG_CACHE_HOME}/kvs-scanner/windows-deps/prefix")
else()
  set(KVS_WINDOWS_DEPS_PREFIX "$ENV{HOME}/.cache/kvs-scanner/windows-deps/prefix")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KVS_MINGW_HOST} "${KVS_WINDOWS_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the Windows libraries only, with the flags for static linking.
set(ENV{PKG_CONFIG_LIBDIR}
    "${KVS_WINDOWS_DEPS_PREFIX}/lib/pkgconfig:${KVS_WINDOWS_DEPS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and other built programs run here under wine, in the project's own prefix (ctest and
# gtest_discover_tests use it).
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
                       "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run" ABSOLUTE)
# GoogleTest lists a program's tests when ctest starts, not at build time: building needs no wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
