# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX
# thread flavour: std::thread and std::mutex need it).
#
#   cmake -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64-x86_64.cmake \
#     -DVELTO_WINDOWS_DEPS="$(scripts/windows-deps.sh | tail -n 1)"
#
# Libraries and headers are looked up only under the mingw-w64 root and the
# dependency prefix, never on the build machine, whose headers and
# libraries are Linux ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTO_WINDOWS_DEPS "" CACHE PATH
  "Prefix of the static Windows libraries (printed by scripts/windows-deps.sh)")
# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTO_WINDOWS_DEPS)

set(VELTO_MINGW_ROOT /usr/x86_64-w64-mingw32)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH ${VELTO_MINGW_ROOT})
if(VELTO_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELTO_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise answer with the build machine's .pc files and
# put /usr/include on the compiler's command line. The dependency prefix has
# no .pc files: its libraries come through its deps.cmake.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR} "${VELTO_MINGW_ROOT}/lib/pkgconfig")

# The C and C++ runtimes (libgcc, libstdc++, winpthreads) go into the
# executable, so that it runs with only the DLLs every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
