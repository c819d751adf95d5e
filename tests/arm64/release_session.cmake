# The ARM64 drop as it ships: makes this build's ZIP with CPack, checks its
# contents and checksums and that the shipped companions carry no test hooks,
# unpacks it and runs the unpacked minimal C host's session with the unpacked
# module and companions beside it.
#   cmake -DCPACK=... -DBUILD=... -DARCHIVE=<name without .zip> -DWINE_RUN=... -P release_session.cmake
if(NOT DEFINED work)
    set(work ${BUILD}/release-test)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../drop.cmake)
osvardi_make_and_unpack_drop()

# The ARM64 programs beside the sources every drop has.
foreach(file bin/Osvardi.dll include/osvardi/plugin.h samples/minimal_host.exe samples/minimal_host.c
             samples/msvcrt_entry.c samples/Qorvsrv.dll samples/Qorvclt.dll samples/companions/freestanding_companion.c
             samples/companions/companion.cpp samples/CMakeLists.txt README.md SHA256SUMS)
    if(NOT EXISTS ${drop}/${file})
        message(FATAL_ERROR "the drop lacks ${file}")
    endif()
endforeach()
foreach(absent samples/host.exe samples/check-companion.exe)
    if(EXISTS ${drop}/${absent})
        message(FATAL_ERROR "the drop holds ${absent}, which is not built for ARM64")
    endif()
endforeach()
foreach(companion Qorvsrv.dll Qorvclt.dll)
    file(STRINGS ${drop}/samples/${companion} hooks REGEX "OSVARDI_COMPANION_")
    file(STRINGS ${BUILD}/bin/${companion} testHooks REGEX "OSVARDI_COMPANION_")
    if(hooks OR NOT testHooks)
        message(FATAL_ERROR "the shipped ${companion} carries test hooks, or the look for them finds none")
    endif()
endforeach()
file(GLOB_RECURSE files RELATIVE ${drop} ${drop}/*)
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
osvardi_check_drop_checksums(${drop} "${files}")

# The vendor guide's first step: the module copied beside the samples.
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${drop}/samples)
execute_process(COMMAND ${WINE_RUN} winarm64 ${drop}/samples/minimal_host.exe INPUT_FILE /dev/null
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 120)
message("${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "minimal_host: session complete")
    message(FATAL_ERROR "the minimal host from the unpacked ${ARCHIVE}.zip failed (exit ${status})")
endif()
