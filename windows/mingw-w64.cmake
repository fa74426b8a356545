# Cross-build of both modules for 64-bit Windows with Debian's MinGW-w64 GCC (as run.sh does):
#   cmake -S . -B build-windows --toolchain windows/mingw-w64.cmake \
#       -DPython_EXECUTABLE=<Windows CPython>/python.exe
# FindPython runs the Windows interpreter through Wine (CMAKE_CROSSCOMPILING_EMULATOR) to read its
# extension suffix, include folder and import library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# The win32 thread model: no winpthread DLL to ship (the modules start no threads).
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# GCC's runtime and libstdc++ are linked in, so each module imports only python312.dll and
# system DLLs.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

# Headers and libraries of the target come from the MinGW-w64 tree; the Python installation is
# found wherever it is given.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
