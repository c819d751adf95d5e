# 32-bit Windows (i686), run in the 32-bit Wine prefix.
set(OSVARDI_PROCESSOR i686)
set(OSVARDI_ARCH win32)
set(OSVARDI_RC_TARGET pe-i386)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-posix.cmake)
