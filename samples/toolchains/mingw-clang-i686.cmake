# The samples for 32-bit Windows (i686) with clang and lld over mingw-w64:
#   cmake -S samples -B build -DCMAKE_TOOLCHAIN_FILE=$PWD/samples/toolchains/mingw-clang-i686.cmake
set(OSVARDI_SAMPLES_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
# A 32-bit C++ program that clang 19 builds without optimisation over Debian's
# gcc-built libstdc++ can crash at start (a call to a small address): Debug
# builds here optimise for debugging instead (-Og, to which CMake adds -g).
set(CMAKE_C_FLAGS_DEBUG_INIT "-Og")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-Og")
