# clang and lld for the width that the including file names, over mingw-w64's
# headers and posix-thread runtime (Debian: clang-19, lld-19 and the
# g++-mingw-w64-*-posix package of that width, which brings them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${OSVARDI_SAMPLES_PROCESSOR})
set(triplet ${OSVARDI_SAMPLES_PROCESSOR}-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES clang-19 clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-19 clang++ REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${triplet})
set(CMAKE_CXX_COMPILER_TARGET ${triplet})
# lld, and winpthreads as gcc's posix-thread driver adds it: the C++ runtime's
# threads, mutexes and guarded statics live there, and clang's driver does not
# add it by itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -lpthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
