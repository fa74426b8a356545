# Cross-build of the modules for 64-bit Windows with Zig's clang (as run.sh does):
#   QUORVANE_ZIG=<zig> cmake -S . -B build-windows --toolchain windows/zig.cmake \
#       -DPython_EXECUTABLE=<Windows CPython>/python.exe
# The target x86_64-windows-gnu links the Universal C runtime (api-ms-win-crt-*), the C runtime
# of the official CPython, and libc++ statically: each module imports only python312.dll,
# KERNEL32.dll and the UCRT's sets. FindPython runs the Windows interpreter through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR) to read its extension suffix, include folder and import library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig-ranlib CACHE FILEPATH "Ranlib")

# CMake scans C++20 sources for modules with clang-scan-deps, which zig does not ship: without
# this every compile check fails quietly.
set(CMAKE_CXX_SCAN_FOR_MODULES OFF)

# Stripped: no .pdb beside each module.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-s")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
