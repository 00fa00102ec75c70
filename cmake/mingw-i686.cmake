# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DTAVLO_BUILD_TESTS=OFF
# The win32 thread model is preferred: with it a statically linked libstdc++
# needs no libwinpthread-1.dll beside the DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_tavlo_mingw i686-w64-mingw32)
find_program(_tavlo_mingw_cc NAMES ${_tavlo_mingw}-gcc-win32 ${_tavlo_mingw}-gcc REQUIRED)
find_program(_tavlo_mingw_cxx NAMES ${_tavlo_mingw}-g++-win32 ${_tavlo_mingw}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${_tavlo_mingw_cc})
set(CMAKE_CXX_COMPILER ${_tavlo_mingw_cxx})
find_program(CMAKE_RC_COMPILER NAMES ${_tavlo_mingw}-windres)
find_program(CMAKE_DLLTOOL NAMES ${_tavlo_mingw}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${_tavlo_mingw}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${_tavlo_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under wine.
find_program(_tavlo_wine NAMES wine)
if(_tavlo_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_tavlo_wine})
endif()
