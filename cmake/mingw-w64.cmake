# Cross build for 64-bit Windows with mingw-w64 (Debian packages mingw-w64
# and libz-mingw-w64-dev):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DPELFRY_BUILD_TESTS=OFF
# The programs are linked statically, so that each .exe runs on its own with
# no DLL of the compiler's runtime or of zlib beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
# The posix thread model where it is installed: std::thread and std::mutex
# (pelfry reads a collection in threads) need it with g++ 12.
if(EXISTS /usr/bin/${mingw_triple}-g++-posix)
  set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
else()
  set(CMAKE_C_COMPILER ${mingw_triple}-gcc)
  set(CMAKE_CXX_COMPILER ${mingw_triple}-g++)
endif()
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only (libz.a rather than the DLL's import library).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# CMake's Windows platform files put the import library first again; name
# zlib's static archive outright.
set(ZLIB_USE_STATIC_LIBS ON)
if(EXISTS /usr/${mingw_triple}/lib/libz.a)
  set(ZLIB_LIBRARY /usr/${mingw_triple}/lib/libz.a CACHE FILEPATH "zlib, static")
endif()
