# Cross build for 64-bit Windows with the MinGW-w64 compiler (POSIX thread model), producing
# executables that need no DLL of the compiler or of zlib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VT_MINGW_TRIPLE x86_64-w64-mingw32)
# Debian names the POSIX-thread compilers with a suffix; the plain names are alternatives that
# may point at the Win32-thread ones, which lack std::thread and friends.
find_program(CMAKE_C_COMPILER NAMES ${VT_MINGW_TRIPLE}-gcc-posix ${VT_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VT_MINGW_TRIPLE}-g++-posix ${VT_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib's import library would make the program depend on zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Lets ctest (and test discovery) run the cross-built programs.
get_filename_component(VT_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(EXISTS "${VT_SOURCE_ROOT}/scripts/wine-run.sh")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VT_SOURCE_ROOT}/scripts/wine-run.sh")
endif()
