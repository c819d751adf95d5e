# The vendor's drop as it ships: makes this build's ZIP with CPack, checks its
# name, contents, checksums and versions, unpacks it, runs a whole session with
# the unpacked sample host and companions, the minimal host in both its forms
# and the unpacked checker, the unpacked module placed beside them; makes this
# width's symbol store and resolves an export of the unpacked module from it;
# then builds the samples from the drop alone with each toolchain file it ships
# for this width, as a newcomer holding only the ZIP does, and runs what each
# built, the load-time-linked host once with each import library.
#   cmake -DCPACK=... -DBUILD=... -DARCHIVE=<name without .zip> -DVERSION=<project version>
#         -DWINE_RUN=... -DARCH=win32|win64 -DPYTHON=... -DLLVM_BIN=...
#         -DSAMPLE_TOOLCHAINS=<names in the drop's samples/toolchains/, separated by ","> -P release_session.cmake
if(NOT DEFINED work)
    set(work ${BUILD}/release-test)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/drop.cmake)
osvardi_make_and_unpack_drop()
file(GLOB_RECURSE files RELATIVE ${drop} ${drop}/*)
list(SORT files)
set(expected CHANGELOG.md LICENSE README.md SHA256SUMS bin/Osvardi.dll docs/companion-authors.md
             include/osvardi/plugin.h include/osvardi/version.h lib/Osvardi.def lib/Osvardi.lib lib/libOsvardi.dll.a
             notices/README.md notices/gcc-runtime.txt notices/mingw-w64-runtime.txt
             samples/CMakeLists.txt samples/Qorvclt.dll samples/Qorvsrv.dll samples/README.md
             samples/check-companion-hook32.dll samples/check-companion-hook64.dll samples/check-companion.exe
             samples/checker/block_look.h samples/checker/check_names.h samples/checker/companion_check.cpp
             samples/checker/companion_check.h samples/checker/first_window_hook.cpp samples/checker/first_window_hook.def
             samples/checker/first_window_record.h samples/checker/first_window_watch.cpp samples/checker/first_window_watch.h
             samples/checker/main.cpp samples/checker/module_starts.cpp samples/checker/module_starts.h
             samples/checker/program_output.cpp samples/checker/program_output.h
             samples/companions/companion.cpp samples/host.exe
             samples/host/companion_process.cpp samples/host/companion_process.h samples/host/host.cpp
             samples/host/info.cpp samples/host/info.h samples/host/load_error.cpp samples/host/load_error.h
             samples/host/output.cpp samples/host/output.h samples/host/owners.h samples/host/plugin_module.cpp
             samples/host/plugin_module.h samples/host/session.cpp samples/host/session.h samples/host/settings.cpp
             samples/host/settings.h samples/host/trace.cpp samples/host/trace.h samples/linked_host.exe
             samples/minimal_host.c samples/minimal_host.exe
             samples/toolchains/mingw-clang-i686.cmake samples/toolchains/mingw-clang-x86_64.cmake
             samples/toolchains/mingw-clang.cmake samples/toolchains/mingw-gcc-i686.cmake
             samples/toolchains/mingw-gcc-x86_64.cmake samples/toolchains/mingw-gcc.cmake)
if(NOT files STREQUAL expected)
    message(FATAL_ERROR "the drop holds\n  ${files}\ninstead of\n  ${expected}")
endif()

osvardi_check_shipped_companions(${drop})

# Every file but SHA256SUMS itself is listed with its checksum.
list(REMOVE_ITEM expected SHA256SUMS)
osvardi_check_drop_checksums(${drop} "${expected}")

osvardi_check_drop_version(${drop})
osvardi_check_drop_includes(${drop})
osvardi_check_drop_symbols(${drop} ${BUILD}/bin/Osvardi.dll)

# The module finds its companions beside itself, as the drop's README tells a vendor.
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${drop}/samples)
osvardi_run_from_drop("the session" "Session complete" ${drop}/samples/host.exe)
osvardi_run_from_drop("the minimal host" "minimal_host: session complete" ${drop}/samples/minimal_host.exe)
osvardi_run_from_drop("the load-time-linked host" "linked_host: session complete" ${drop}/samples/linked_host.exe)
string(REPLACE "/" "\\" companion "Z:${drop}/samples/Qorvsrv.dll")  # drive Z: is this machine's root
# A 20 s deadline, not the checker's 5 s, as for every checker run that is to pass: a ceiling that a companion
# starting slowly on a loaded machine stays inside.
osvardi_run_from_drop("the checker" "Every clause passes" ${drop}/samples/check-companion.exe ${companion} --timeout 20)

# The samples built from the drop alone (its CMakeLists.txt, sources, header
# and import libraries) with each toolchain file it ships for this width, with
# no build type given: the default must be an optimised build. The
# load-time-linked host is built once more against the other import library.
# Configures the drop's samples in `directory` with the toolchain file
# `toolchain` names and the settings given after the target, and builds
# `target` ("all": every program); fails naming what it built.
function(build_samples what directory target)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${drop}/samples -B ${directory} -G Ninja
                            -DCMAKE_TOOLCHAIN_FILE=${drop}/samples/toolchains/${toolchain}.cmake ${ARGN}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(status EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${directory} --target ${target} RESULT_VARIABLE status
                        OUTPUT_VARIABLE output ERROR_VARIABLE output)
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} does not build from the unpacked ${ARCHIVE}.zip with ${toolchain}:\n${output}")
    endif()
endfunction()

string(REPLACE "," ";" sample_toolchains "${SAMPLE_TOOLCHAINS}")
foreach(toolchain IN LISTS sample_toolchains)
    set(built ${work}/built-from-drop-${toolchain})
    build_samples("the samples" ${built} all)
    file(STRINGS ${built}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
    if(NOT build_type MATCHES ":STRING=Release$")
        message(FATAL_ERROR "with ${toolchain} and no build type asked for, the samples build as ${build_type}")
    endif()
    file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${built})
    osvardi_run_from_drop("the minimal host built with ${toolchain}" "minimal_host: session complete" ${built}/minimal_host.exe)
    osvardi_run_from_drop("the linked host built with ${toolchain} (libOsvardi.dll.a)" "linked_host: session complete"
                          ${built}/linked_host.exe)
    osvardi_run_from_drop("the sample host built with ${toolchain}" "Session complete" ${built}/host.exe)
    string(REPLACE "/" "\\" companion "Z:${built}/Qorvsrv.dll")
    osvardi_run_from_drop("the checker built with ${toolchain}" "Every clause passes" ${built}/check-companion.exe ${companion}
                          --timeout 20)

    build_samples("linked_host against lib/Osvardi.lib" ${built} linked_host -DOSVARDI_IMPORT_LIBRARY=${drop}/lib/Osvardi.lib)
    osvardi_run_from_drop("the linked host built with ${toolchain} (Osvardi.lib)" "linked_host: session complete"
                          ${built}/linked_host.exe)

    # A Debug build starts too (clang's unoptimised 32-bit C++ over gcc's libstdc++ did not).
    set(debug ${work}/built-from-drop-${toolchain}-debug)
    build_samples("the Debug sample host" ${debug} host -DCMAKE_BUILD_TYPE=Debug)
    file(COPY ${drop}/bin/Osvardi.dll ${drop}/samples/Qorvsrv.dll ${drop}/samples/Qorvclt.dll DESTINATION ${debug})
    osvardi_run_from_drop("the Debug sample host built with ${toolchain}" "Session complete" ${debug}/host.exe)
endforeach()
