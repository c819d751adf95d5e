# mingw-w64's gcc (the posix-thread compilers, whose C++ runtime has std::thread
# and std::mutex) for the width that the including file names. The samples link
# everything statically (samples/CMakeLists.txt), so the programs need no
# runtime DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${OSVARDI_SAMPLES_PROCESSOR})
set(triplet ${OSVARDI_SAMPLES_PROCESSOR}-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${triplet}-gcc-posix ${triplet}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triplet}-g++-posix ${triplet}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
