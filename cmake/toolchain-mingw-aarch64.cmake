# ARM64 Windows, run by the arm64 Wine of an arm64 Debian root through qemu-user
# (scripts/arm64-root.sh). Debian 12 has no ARM64 mingw-w64 runtime, C library
# or C++ library for Windows, so everything built for this processor is
# freestanding: clang 19 and lld 19 over mingw-w64's processor-neutral headers,
# linked against import libraries made at build time from the definitions in
# cmake/arm64/ (cmake/arm64.cmake).
set(OSVARDI_PROCESSOR aarch64)
set(OSVARDI_ARCH winarm64)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(triplet aarch64-w64-windows-gnu)
set(llvm /usr/lib/llvm-19/bin)
set(CMAKE_C_COMPILER ${llvm}/clang)
set(CMAKE_CXX_COMPILER ${llvm}/clang++)
set(CMAKE_C_COMPILER_TARGET ${triplet})
set(CMAKE_CXX_COMPILER_TARGET ${triplet})
set(OSVARDI_MINGW_INCLUDE /usr/share/mingw-w64/include)
set(CMAKE_C_FLAGS_INIT "-isystem ${OSVARDI_MINGW_INCLUDE}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${OSVARDI_MINGW_INCLUDE}")
set(CMAKE_RC_COMPILER ${llvm}/llvm-windres)
set(CMAKE_RC_FLAGS_INIT "--target=${triplet} --codepage=65001 -I${OSVARDI_MINGW_INCLUDE}")  # the .rc is UTF-8
set(CMAKE_AR ${llvm}/llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${llvm}/llvm-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${llvm}/llvm-nm CACHE FILEPATH "")
set(OSVARDI_DLLTOOL ${llvm}/llvm-dlltool CACHE FILEPATH "makes import libraries from definitions")
# No runtime to link: every image names its own entry point and its imports.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
# A test program cannot link without a runtime; a library can be archived.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
