# 64-bit Windows (x86-64), run in the 64-bit Wine prefix.
set(OSVARDI_PROCESSOR x86_64)
set(OSVARDI_ARCH win64)
set(OSVARDI_RC_TARGET pe-x86-64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-posix.cmake)
