# Copies every .exe and .dll of FROM into TO unless its name is in OWN, when it
# differs from the copy already there.
#   cmake -DFROM=<dir> -DTO=<dir> -DOWN=<a;b;...> -P copy_plain_programs.cmake
if(NOT EXISTS ${FROM}/Osvardi.dll)
    message(FATAL_ERROR "the plain tree is not built: ${FROM} has no Osvardi.dll")
endif()
file(GLOB programs RELATIVE ${FROM} ${FROM}/*.exe ${FROM}/*.dll)
list(REMOVE_ITEM programs ${OWN})
file(MAKE_DIRECTORY ${TO})
foreach(program IN LISTS programs)
    file(COPY_FILE ${FROM}/${program} ${TO}/${program} ONLY_IF_DIFFERENT)
endforeach()
