# The vendor's drop as it ships: makes this build's ZIP with CPack, checks its
# name and contents, unpacks it, and runs a whole session with the unpacked
# sample host and companions, the unpacked module placed beside them.
#   cmake -DCPACK=... -DBUILD=... -DARCHIVE=<name without .zip> -DWINE_RUN=... -DARCH=win32|win64 -P release_session.cmake
if(NOT DEFINED work)
    set(work ${BUILD}/release-test)
endif()
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/unpacked)

execute_process(COMMAND ${CPACK} -G ZIP -B ${work}/package --config ${BUILD}/CPackConfig.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(zip ${work}/package/${ARCHIVE}.zip)
if(NOT status EQUAL 0 OR NOT EXISTS ${zip})
    message(FATAL_ERROR "CPack did not make ${ARCHIVE}.zip:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${work}/unpacked RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${zip}")
endif()

set(drop ${work}/unpacked/${ARCHIVE})
file(GLOB_RECURSE files RELATIVE ${drop} ${drop}/*)
list(SORT files)
set(expected LICENSE README.md SHA256SUMS bin/Osvardi.dll include/osvardi/plugin.h samples/Qorvclt.dll
             samples/Qorvsrv.dll samples/README.md samples/companion.cpp samples/host.cpp samples/host.exe)
if(NOT files STREQUAL expected)
    message(FATAL_ERROR "the drop holds\n  ${files}\ninstead of\n  ${expected}")
endif()

# Every file but SHA256SUMS itself is listed with its checksum.
file(STRINGS ${drop}/SHA256SUMS lines)
list(REMOVE_ITEM expected SHA256SUMS)
set(listed)
foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9a-f]+)  (.+)$" ignored "${line}")
    file(SHA256 ${drop}/${CMAKE_MATCH_2} sum)
    if(NOT sum STREQUAL CMAKE_MATCH_1)
        message(FATAL_ERROR "SHA256SUMS: wrong checksum for ${CMAKE_MATCH_2}")
    endif()
    list(APPEND listed ${CMAKE_MATCH_2})
endforeach()
if(NOT listed STREQUAL expected)
    message(FATAL_ERROR "SHA256SUMS lists\n  ${listed}\ninstead of\n  ${expected}")
endif()

# The module finds its companions beside itself, as the drop's README tells a vendor.
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${drop}/samples)
execute_process(COMMAND ${WINE_RUN} ${ARCH} ${drop}/samples/host.exe INPUT_FILE /dev/null
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 90)
# The sample host makes the settings key a host product would have; the other tests start without it.
execute_process(COMMAND ${WINE_RUN} ${ARCH} reg delete "HKLM\\SOFTWARE\\Quillmarsh\\Tarnvel Settings" /f
                INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
message("${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "Session complete")
    message(FATAL_ERROR "the session from the unpacked ${ARCHIVE}.zip failed (exit ${status})")
endif()
