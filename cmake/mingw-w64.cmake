# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (posix thread model: gcc 12's win32
# model has no std::thread or std::mutex). Used by the `windows` preset and by
# scripts/build-windows-deps for the libraries it builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLVEX_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOLVEX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVEX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVEX_MINGW_HOST}-windres)
set(CMAKE_AR ${TOLVEX_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOLVEX_MINGW_HOST}-ranlib CACHE FILEPATH "")

# Everything links statically, the C and C++ runtimes and winpthreads included, so that the
# programs need no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The libraries come from the cross-built prefix and the mingw-w64 system folder only, never from
# the build machine's /usr/include or /usr/lib.
if(NOT TOLVEX_WINDOWS_DEPS_PREFIX)
    set(TOLVEX_WINDOWS_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix")
endif()
get_filename_component(TOLVEX_WINDOWS_DEPS_PREFIX "${TOLVEX_WINDOWS_DEPS_PREFIX}" ABSOLUTE)
set(TOLVEX_WINDOWS_DEPS_PREFIX "${TOLVEX_WINDOWS_DEPS_PREFIX}" CACHE PATH
    "Prefix of the cross-built Windows libraries")
set(CMAKE_FIND_ROOT_PATH ${TOLVEX_WINDOWS_DEPS_PREFIX} /usr/${TOLVEX_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise answer with the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${TOLVEX_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
