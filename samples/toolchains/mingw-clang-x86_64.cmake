# The samples for 64-bit Windows (x86-64) with clang and lld over mingw-w64:
#   cmake -S samples -B build -DCMAKE_TOOLCHAIN_FILE=$PWD/samples/toolchains/mingw-clang-x86_64.cmake
set(OSVARDI_SAMPLES_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
