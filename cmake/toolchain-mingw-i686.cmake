# Cross build of the 32-bit Windows console program with Debian's MinGW-w64
# (g++-mingw-w64-i686-posix). The executable is linked statically, so
# kelvor.exe runs alone, without the compiler's DLLs beside it.
#
# Tests run under wine: each test program is started through
# CMAKE_CROSSCOMPILING_EMULATOR, with a wine prefix of its own in the build
# directory, so a build never touches the user's ~/.wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KELVOR_MINGW_TRIPLE i686-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${KELVOR_MINGW_TRIPLE}-g++-posix ${KELVOR_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KELVOR_MINGW_TRIPLE}-gcc-posix ${KELVOR_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${KELVOR_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KELVOR_WINE NAMES wine wine-stable)
  if(KELVOR_WINE)
    # No debug chatter, and no offer to install Mono or Gecko into a fresh prefix.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
        ${KELVOR_WINE})
  endif()
endif()
