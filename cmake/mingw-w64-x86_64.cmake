# Cross-builds the Windows x86-64 program on Debian with mingw-w64's
# posix-threads compilers (std::thread and std::jthread need them) and runs
# what it builds (tests, test discovery) under wine.
#
# TARVOLEN_WINDOWS_ROOTS lists the prefixes that hold the Windows builds of
# the dependencies (scripts/windows.sh prepares them); nothing is looked up
# in the build machine's own /usr, whose headers and libraries are Linux's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(TARVOLEN_WINDOWS_ROOTS "${TARVOLEN_WINDOWS_ROOTS}" CACHE STRING
    "Prefixes holding the Windows builds of the dependencies (;-separated)")
# try_compile projects read this file again: hand them the roots too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVOLEN_WINDOWS_ROOTS)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${TARVOLEN_WINDOWS_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's pkg-config would answer with the Linux libraries' flags.
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig TRUE)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
