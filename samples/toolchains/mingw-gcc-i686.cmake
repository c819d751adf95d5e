# The samples for 32-bit Windows (i686) with mingw-w64's gcc:
#   cmake -S samples -B build -DCMAKE_TOOLCHAIN_FILE=$PWD/samples/toolchains/mingw-gcc-i686.cmake
set(OSVARDI_SAMPLES_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-gcc.cmake)
