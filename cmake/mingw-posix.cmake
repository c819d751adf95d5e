# Shared by the two toolchain files: clang 19 and lld 19 for one processor over
# mingw-w64's headers and posix-thread runtime (GoogleTest needs std::mutex),
# and Wine in that architecture's own prefix to run what is built. clang and lld
# are what give the module Control Flow Guard and a load configuration.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${OSVARDI_PROCESSOR})

set(triplet ${OSVARDI_PROCESSOR}-w64-mingw32)
set(llvm /usr/lib/llvm-19/bin)
set(CMAKE_C_COMPILER ${llvm}/clang)
set(CMAKE_CXX_COMPILER ${llvm}/clang++)
set(CMAKE_C_COMPILER_TARGET ${triplet})
set(CMAKE_CXX_COMPILER_TARGET ${triplet})
set(CMAKE_RC_COMPILER ${llvm}/llvm-windres)
set(CMAKE_RC_FLAGS_INIT "--target=${OSVARDI_RC_TARGET} --codepage=65001")  # the .rc is UTF-8
set(CMAKE_AR ${llvm}/llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${llvm}/llvm-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${llvm}/llvm-nm CACHE FILEPATH "")
# Programs link winpthreads as the gcc posix-thread driver does: the C++ runtime's
# threads, mutexes and guarded statics live there (lld finds it in any order).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -lpthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every test and sample runs under Wine, in its build tree's prefix: the emulator
# is set by the project (CMakeLists.txt), which knows the tree.
