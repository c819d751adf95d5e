# The vendor's drop as it ships: makes this build's ZIP with CPack, checks its
# name, contents and checksums, unpacks it, runs a whole session with the
# unpacked sample host and companions and checks a companion with the unpacked
# checker, the unpacked module placed beside them; then builds the samples from
# the drop's own sources and header, as a newcomer holding only the ZIP does,
# and runs the minimal C host and the sample host that it built.
#   cmake -DCPACK=... -DBUILD=... -DARCHIVE=<name without .zip> -DWINE_RUN=... -DARCH=win32|win64
#         -DTOOLCHAIN=<toolchain file> -P release_session.cmake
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
set(expected CHANGELOG.md LICENSE README.md SHA256SUMS bin/Osvardi.dll docs/companion-authors.md
             include/osvardi/plugin.h samples/CMakeLists.txt samples/Qorvclt.dll samples/Qorvsrv.dll samples/README.md
             samples/check-companion-hook32.dll samples/check-companion-hook64.dll
             samples/check-companion.exe samples/companions/companion.cpp samples/host.exe
             samples/host/companion_process.cpp samples/host/companion_process.h samples/host/host.cpp
             samples/host/info.cpp samples/host/info.h samples/host/load_error.cpp samples/host/load_error.h
             samples/host/output.cpp samples/host/output.h samples/host/owners.h samples/host/plugin_module.cpp
             samples/host/plugin_module.h samples/host/session.cpp samples/host/session.h samples/host/settings.cpp
             samples/host/settings.h samples/host/trace.cpp samples/host/trace.h samples/minimal_host.c
             samples/minimal_host.exe)
if(NOT files STREQUAL expected)
    message(FATAL_ERROR "the drop holds\n  ${files}\ninstead of\n  ${expected}")
endif()

# The companions that ship carry none of the test build's hooks (the test build
# in the tree does, which shows that the look would find them).
foreach(companion ${drop}/samples/Qorvsrv.dll ${drop}/samples/Qorvclt.dll ${BUILD}/bin/Qorvsrv.dll)
    file(STRINGS ${companion} hooks REGEX "OSVARDI_COMPANION_")
    if(companion MATCHES "^${BUILD}/bin/" AND NOT hooks)
        message(FATAL_ERROR "the test companion ${companion} has no hooks: the look for them finds nothing")
    elseif(NOT companion MATCHES "^${BUILD}/bin/" AND hooks)
        message(FATAL_ERROR "the shipped ${companion} carries test hooks: ${hooks}")
    endif()
endforeach()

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

# Runs a program of the drop under Wine; fails unless it exits 0 and prints `expected`.
function(run_from_drop what expected)
    execute_process(COMMAND ${WINE_RUN} ${ARCH} ${ARGN} INPUT_FILE /dev/null
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 90)
    # The sample host makes the settings key a host product would have; the other tests start without it.
    execute_process(COMMAND ${WINE_RUN} ${ARCH} reg delete "HKLM\\SOFTWARE\\Quillmarsh\\Tarnvel Settings" /f
                    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
    message("${output}")
    if(NOT status EQUAL 0 OR NOT output MATCHES "${expected}")
        message(FATAL_ERROR "${what} from the unpacked ${ARCHIVE}.zip failed (exit ${status})")
    endif()
endfunction()

# The module finds its companions beside itself, as the drop's README tells a vendor.
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${drop}/samples)
run_from_drop("the session" "Session complete" ${drop}/samples/host.exe)
run_from_drop("the minimal host" "minimal_host: session complete" ${drop}/samples/minimal_host.exe)
string(REPLACE "/" "\\" companion "Z:${drop}/samples/Qorvsrv.dll")  # drive Z: is this machine's root
run_from_drop("the checker" "Every clause passes" ${drop}/samples/check-companion.exe ${companion})

# The samples built from the drop alone: its CMakeLists.txt, sources and header.
set(built ${work}/built-from-drop)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${drop}/samples -B ${built} -G Ninja -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${built} RESULT_VARIABLE status OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the samples do not build from the unpacked ${ARCHIVE}.zip:\n${output}")
endif()
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${built})
run_from_drop("the minimal host built from the drop" "minimal_host: session complete" ${built}/minimal_host.exe)
run_from_drop("the sample host built from the drop" "Session complete" ${built}/host.exe)
