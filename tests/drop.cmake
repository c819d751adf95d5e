# What the tests of every width's drop share, included by their session scripts.
# They read the session's -D settings: CPACK, BUILD, ARCHIVE, VERSION, WINE_RUN,
# ARCH, PYTHON and LLVM_BIN, and `work`, the folder the drop is unpacked in.
set(osvardi_source_dir ${CMAKE_CURRENT_LIST_DIR}/..)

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

# A fresh copy of the drop, unpacked again from its ZIP into ${work}/<name>;
# `out` names its root.
function(osvardi_unpack_fresh_drop name out)
    file(REMOVE_RECURSE ${work}/${name})
    file(MAKE_DIRECTORY ${work}/${name})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${work}/${name} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot unpack ${zip} again")
    endif()
    set(${out} ${work}/${name}/${ARCHIVE} PARENT_SCOPE)
endfunction()

# The commands of the first fenced block in `document` that holds `marker`,
# as the document gives them; `out` receives them. (Read by position, not as a
# list: the commands may hold semicolons.)
function(osvardi_documented_commands document marker out)
    file(READ ${document} text)
    while(1)
        string(FIND "${text}" "\n```" start)
        if(start EQUAL -1)
            message(FATAL_ERROR "${document} has no block of commands with ${marker}")
        endif()
        string(SUBSTRING "${text}" ${start} -1 text)
        string(SUBSTRING "${text}" 1 -1 after_newline)
        string(FIND "${after_newline}" "\n" fence_end)
        math(EXPR body_start "${fence_end} + 2")
        string(SUBSTRING "${text}" ${body_start} -1 text)
        string(FIND "${text}" "```" end)
        string(SUBSTRING "${text}" 0 ${end} block)
        math(EXPR after "${end} + 3")
        string(SUBSTRING "${text}" ${after} -1 text)
        string(FIND "${block}" "${marker}" at)
        if(at GREATER -1)
            set(${out} "${block}" PARENT_SCOPE)
            return()
        endif()
    endwhile()
endfunction()

# Runs documented commands with a POSIX shell in `directory`, as a vendor pastes
# them there; `status` and `output` receive how it went.
function(osvardi_run_documented directory commands status output)
    execute_process(COMMAND sh -e -c "${commands}" WORKING_DIRECTORY ${directory}
                    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
    set(${status} ${result} PARENT_SCOPE)
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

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

# The companions that ship carry none of the test build's hooks (the test build
# in the tree's bin/ does, which shows that the look would find them).
function(osvardi_check_shipped_companions drop)
    foreach(companion Qorvsrv.dll Qorvclt.dll)
        file(STRINGS ${drop}/samples/${companion} hooks REGEX "OSVARDI_COMPANION_")
        file(STRINGS ${BUILD}/bin/${companion} test_hooks REGEX "OSVARDI_COMPANION_")
        if(NOT test_hooks)
            message(FATAL_ERROR "the test companion ${BUILD}/bin/${companion} has no hooks: the look for them finds nothing")
        elseif(hooks)
            message(FATAL_ERROR "the shipped ${companion} carries test hooks: ${hooks}")
        endif()
    endforeach()
endfunction()

# One version: the header's string and numbers, the archive's name and the
# changelog's newest heading ("## [<version>] - <YYYY-MM-DD>") name VERSION,
# and that heading is dated as the drop: the day of SOURCE_DATE_EPOCH, which a
# release sets from its commit, or else of the commit checked out here.
function(osvardi_check_drop_version drop)
    file(STRINGS ${drop}/include/osvardi/version.h header_version REGEX "#define OSVARDI_VERSION_STRING ")
    string(REGEX REPLACE ".*\"(.*)\".*" "\\1" header_version "${header_version}")
    set(numbers)
    foreach(part MAJOR MINOR PATCH BUILD)
        file(STRINGS ${drop}/include/osvardi/version.h line REGEX "#define OSVARDI_VERSION_${part} ")
        string(REGEX REPLACE ".* ([0-9]+)$" "\\1" number "${line}")
        list(APPEND numbers ${number})
    endforeach()
    string(REPLACE ";" "." numbers "${numbers}")
    file(STRINGS ${drop}/CHANGELOG.md headings REGEX "^## ")
    list(GET headings 0 newest)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(epoch STREQUAL "")
        execute_process(COMMAND git -C ${osvardi_source_dir} log -1 --format=%ct OUTPUT_VARIABLE epoch
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(ENV{SOURCE_DATE_EPOCH} ${epoch})
        string(TIMESTAMP drop_date "%Y-%m-%d" UTC)
        unset(ENV{SOURCE_DATE_EPOCH})
    else()
        string(TIMESTAMP drop_date "%Y-%m-%d" UTC)
    endif()
    if(NOT header_version STREQUAL VERSION OR NOT numbers STREQUAL VERSION OR NOT ARCHIVE MATCHES "^Osvardi-${VERSION}-"
       OR NOT newest STREQUAL "## [${VERSION}] - ${drop_date}")
        message(FATAL_ERROR "versions differ: project ${VERSION}, header \"${header_version}\" (${numbers}), "
                            "archive ${ARCHIVE}, changelog's newest heading \"${newest}\" (the drop's date: ${drop_date})")
    endif()
endfunction()

# The import library is one file under the two names toolchains look for, as
# the guide says.
function(osvardi_check_drop_import_library drop)
    file(SHA256 ${drop}/lib/Osvardi.lib msvc_name)
    file(SHA256 ${drop}/lib/libOsvardi.dll.a mingw_name)
    if(NOT msvc_name STREQUAL mingw_name)
        message(FATAL_ERROR "lib/Osvardi.lib and lib/libOsvardi.dll.a differ; the guide gives them as one library")
    endif()
endfunction()

# The drop's sources name no file that the drop does not hold.
function(osvardi_check_drop_includes drop)
    file(GLOB_RECURSE sources ${drop}/*.c ${drop}/*.cpp ${drop}/*.h)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^#include \"")
        get_filename_component(directory ${source} DIRECTORY)
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
            if(NOT EXISTS ${directory}/${name} AND NOT EXISTS ${drop}/include/${name} AND NOT EXISTS ${drop}/samples/host/${name})
                message(FATAL_ERROR "${source} includes ${name}, which the drop does not hold")
            endif()
        endforeach()
    endforeach()
endfunction()

# This width's symbol store, made as the release makes it from the module as
# it ships in the drop, and `pdb` (the build's) beside it; then a crash in the
# unpacked module symbolized from that store alone, by the key the module
# carries, as a symbol server client does.
function(osvardi_check_drop_symbols drop pdb)
    set(store_zip ${work}/Osvardi-${VERSION}-symbols.zip)
    file(MAKE_DIRECTORY ${work}/shipped)
    file(COPY ${drop}/bin/Osvardi.dll ${pdb} DESTINATION ${work}/shipped)
    execute_process(COMMAND ${PYTHON} ${osvardi_source_dir}/scripts/symbol-store.py ${store_zip} ${work}/shipped/Osvardi.dll
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(MAKE_DIRECTORY ${work}/symbols)
    if(status EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${store_zip} WORKING_DIRECTORY ${work}/symbols RESULT_VARIABLE status)
    endif()
    if(status EQUAL 0)
        execute_process(COMMAND ${PYTHON} ${osvardi_source_dir}/tests/image/check_symbols.py ${LLVM_BIN} ${drop}/bin/Osvardi.dll
                                ${work}/symbols PlugInStartPassive plugin/exports.cpp
                        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    endif()
    message("${output}")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the unpacked module's symbols cannot be found or read from the symbol store")
    endif()
endfunction()

# Runs a program of the drop under Wine; fails unless it exits 0 and prints `expected`.
function(osvardi_run_from_drop what expected)
    execute_process(COMMAND ${WINE_RUN} --tree ${BUILD} ${ARCH} ${ARGN} INPUT_FILE /dev/null
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 120)
    # The sample host makes the settings key a host product would have; the other tests start without it.
    execute_process(COMMAND ${WINE_RUN} --tree ${BUILD} ${ARCH} reg delete "HKLM\\SOFTWARE\\Quillmarsh\\Tarnvel Settings" /f
                    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
    message("${output}")
    if(NOT status EQUAL 0 OR NOT output MATCHES "${expected}")
        message(FATAL_ERROR "${what} from the unpacked ${ARCHIVE}.zip failed (exit ${status})")
    endif()
endfunction()
