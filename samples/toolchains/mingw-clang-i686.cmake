# The samples for 32-bit Windows (i686) with clang and lld over mingw-w64:
#   cmake -S samples -B build -DCMAKE_TOOLCHAIN_FILE=samples/toolchains/mingw-clang-i686.cmake
set(OSVARDI_SAMPLES_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
