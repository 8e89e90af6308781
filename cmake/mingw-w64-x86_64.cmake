# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix thread model gives std::thread and std::mutex; the runtime is linked statically, so
# quorvel.exe is one file that needs no DLL beside it. Where wine is installed, the tests run
# under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(quorvel_mingw_prefix x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${quorvel_mingw_prefix}-gcc-posix ${quorvel_mingw_prefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${quorvel_mingw_prefix}-g++-posix ${quorvel_mingw_prefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${quorvel_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${quorvel_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# nlohmann-json is header-only: the build machine's copy serves the target too.
if(EXISTS /usr/include/nlohmann/json.hpp)
  set(QUORVEL_JSON_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann-json's header folder")
endif()

find_program(quorvel_wine NAMES wine)
if(quorvel_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${quorvel_wine})
endif()
