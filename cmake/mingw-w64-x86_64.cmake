# Cross-building for 64-bit Windows with Debian's mingw-w64 (the windows
# preset in CMakePresets.json). The -posix compilers: with -win32, GCC 12 has
# no std::thread, std::mutex or std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Headers, libraries and packages from the mingw tree only: /usr/include and
# /usr/lib hold Linux's. Programs (windres, wine, sh) are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The build machine's pkg-config would hand Linux's libraries to the
# Windows build; this one looks only in the mingw tree.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${mingw_triplet}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Every program carries its C and C++ runtimes, so it imports only Windows'
# own DLLs and runs from any folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
