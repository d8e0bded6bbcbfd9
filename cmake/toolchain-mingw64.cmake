# Cross-builds 64-bit Windows programs with mingw-w64 (posix thread model, so that std::thread
# and std::mutex work) and runs them under Wine. The runtime libraries are linked statically:
# the programs need no DLL beside them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TSN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TSN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TSN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TSN_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TSN_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TSN_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Headers and libraries come from the mingw sysroot and from the prefix that scripts/windows-deps
# fills (TSN_WINDOWS_DEPS, added by TsnDependencies.cmake); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TSN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# CTest starts cross-built programs through Wine, in the prefix scripts/wine-env prepares.
get_filename_component(TSN_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TSN_SOURCE_ROOT}/scripts/wine-run)
