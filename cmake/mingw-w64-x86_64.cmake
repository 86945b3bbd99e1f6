# Cross-building the Windows program (64-bit) with MinGW-w64 on Linux. The posix thread
# model compilers, because GoogleTest needs std::mutex. Everything links statically, so
# the executables and DLLs need no runtime DLLs beside them.
#
# Folders with libraries built for Windows (wxWidgets, GoogleTest) go on
# CMAKE_FIND_ROOT_PATH or CMAKE_PREFIX_PATH; tools/windows/build passes them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVELKIN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVELKIN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVELKIN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVELKIN_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TAVELKIN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine when CMake or CTest needs to run them.
find_program(TAVELKIN_WINE wine)
if(TAVELKIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVELKIN_WINE})
endif()
