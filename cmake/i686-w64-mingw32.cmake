# Cross-compiles a self-contained 32-bit Windows console program with the
# MinGW-w64 compilers:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(COBWEAVE_MINGW_PREFIX i686-w64-mingw32)
# Prefer the POSIX thread model where both are installed: GoogleTest needs
# std::mutex, which the win32 model of older compilers lacks.
find_program(CMAKE_C_COMPILER NAMES ${COBWEAVE_MINGW_PREFIX}-gcc-posix ${COBWEAVE_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${COBWEAVE_MINGW_PREFIX}-g++-posix ${COBWEAVE_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${COBWEAVE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${COBWEAVE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every processor that runs a 32-bit Windows we support has SSE2, and the
# scans for line ends and field ends are written for it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# No MinGW run-time DLLs to ship beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and tools built for Windows run under wine on this side.
find_program(COBWEAVE_WINE wine)
if(COBWEAVE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${COBWEAVE_WINE})
endif()
