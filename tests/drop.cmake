# What the tests of every width's drop share, included by their session scripts.

# Makes this build's ZIP with CPack (CPACK, BUILD, ARCHIVE) and unpacks it into
# ${work}/unpacked; `drop` names the unpacked folder.
macro(osvardi_make_and_unpack_drop)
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
endmacro()

# SHA256SUMS lists exactly `files` (sorted, SHA256SUMS itself not among them),
# each with its right checksum.
function(osvardi_check_drop_checksums drop files)
    file(STRINGS ${drop}/SHA256SUMS lines)
    set(listed)
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^([0-9a-f]+)  (.+)$" ignored "${line}")
        file(SHA256 ${drop}/${CMAKE_MATCH_2} sum)
        if(NOT sum STREQUAL CMAKE_MATCH_1)
            message(FATAL_ERROR "SHA256SUMS: wrong checksum for ${CMAKE_MATCH_2}")
        endif()
        list(APPEND listed ${CMAKE_MATCH_2})
    endforeach()
    if(NOT listed STREQUAL files)
        message(FATAL_ERROR "SHA256SUMS lists\n  ${listed}\ninstead of\n  ${files}")
    endif()
endfunction()
