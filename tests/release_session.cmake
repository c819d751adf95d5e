# The vendor's drop as it ships: makes this build's ZIP with CPack, checks its
# name, contents, checksums and versions, unpacks it, runs a whole session with
# the unpacked sample host and companions, the minimal host in both its forms
# and the unpacked checker, the unpacked module placed beside them; makes this
# width's symbol store of the unpacked module and symbolizes a crash address from it;
# then builds the samples from the drop alone, as a newcomer holding only the
# ZIP does, by the commands the drop's guide gives (read from it, run as
# written in a fresh copy of the drop) with each toolchain file it ships for
# this width, sees a toolchain file of the other width refused, and runs what
# each built, the load-time-linked host once with each import library.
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
osvardi_check_drop_import_library(${drop})
osvardi_check_drop_symbols(${drop} ${BUILD}/bin/Osvardi.pdb)

# The module finds its companions beside itself, as the drop's README tells a vendor.
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${drop}/samples)
osvardi_run_from_drop("the session" "Session complete" ${drop}/samples/host.exe)
osvardi_run_from_drop("the minimal host" "minimal_host: session complete" ${drop}/samples/minimal_host.exe)
osvardi_run_from_drop("the load-time-linked host" "linked_host: session complete" ${drop}/samples/linked_host.exe)
string(REPLACE "/" "\\" companion "Z:${drop}/samples/Qorvsrv.dll")  # drive Z: is this machine's root
# A 20 s deadline, not the checker's 5 s, as for every checker run that is to pass: a ceiling that a companion
# starting slowly on a loaded machine stays inside.
osvardi_run_from_drop("the checker" "Every clause passes" ${drop}/samples/check-companion.exe ${companion} --timeout 20)

# A signed drop's sources are the unsigned one's: its session script builds no samples.
if(DEFINED SAMPLES_FROM_THE_DROP AND NOT SAMPLES_FROM_THE_DROP)
    return()
endif()

# The samples built from the drop alone (its CMakeLists.txt, sources, header
# and import libraries) by the commands its guide gives for Linux, taken from
# the guide and run as written, each time in the root of a fresh copy of the
# drop, with each toolchain file it ships for this width named in place of the
# one the command shows, as the guide asks. No build type is given there: the
# default must be an optimised build. samples/README.md gives the same commands,
# and the toolchain files and CMakeLists.txt the same first one.
osvardi_documented_commands(${drop}/README.md "-DCMAKE_TOOLCHAIN_FILE" linux_commands)
osvardi_documented_commands(${drop}/samples/README.md "-DCMAKE_TOOLCHAIN_FILE" samples_readme_commands)
if(NOT linux_commands STREQUAL samples_readme_commands)
    message(FATAL_ERROR "README.md and samples/README.md give different commands:\n${linux_commands}\n${samples_readme_commands}")
endif()
string(REGEX MATCH "samples/toolchains/([a-z0-9_-]+)\\.cmake" ignored "${linux_commands}")
set(documented_toolchain ${CMAKE_MATCH_1})
string(REGEX MATCH "^[^\n]*" first_command "${linux_commands}")
file(GLOB named_in ${drop}/samples/CMakeLists.txt ${drop}/samples/toolchains/*-i686.cmake ${drop}/samples/toolchains/*-x86_64.cmake)
foreach(file IN LISTS named_in)
    get_filename_component(name ${file} NAME_WE)
    if(name STREQUAL "CMakeLists")
        set(name ${documented_toolchain})
    endif()
    string(REPLACE ${documented_toolchain} ${name} expected_line "#   ${first_command}")
    file(STRINGS ${file} lines REGEX "cmake -S ")
    if(NOT lines STREQUAL expected_line)
        message(FATAL_ERROR "${file} gives\n  ${lines}\ninstead of the guide's\n  ${expected_line}")
    endif()
endforeach()
message("the guide's commands:\n${linux_commands}")

# No generator is named in the guide's commands: the environment's choice, Ninja here.
set(ENV{CMAKE_GENERATOR} Ninja)

# A toolchain file of the other width is refused as the samples configure,
# with one line that names both processors, and nothing is generated.
if(ARCH STREQUAL "win32")
    set(wrong_toolchain mingw-gcc-x86_64)
    set(refusal "this drop's bin/Osvardi.dll is x86 \\(32-bit\\), and the compiler builds for x64 \\(64-bit\\): take a toolchain file of the drop's width, samples/toolchains/\\*-i686.cmake\n")
else()
    set(wrong_toolchain mingw-gcc-i686)
    set(refusal "this drop's bin/Osvardi.dll is x64 \\(64-bit\\), and the compiler builds for x86 \\(32-bit\\): take a toolchain file of the drop's width, samples/toolchains/\\*-x86_64.cmake\n")
endif()
osvardi_unpack_fresh_drop(drop-${wrong_toolchain} wrong_width_drop)
string(REPLACE ${documented_toolchain} ${wrong_toolchain} commands "${linux_commands}")
osvardi_run_documented(${wrong_width_drop} "${commands}" status output)
if(status EQUAL 0 OR NOT output MATCHES "\n +${refusal}" OR EXISTS ${wrong_width_drop}/build/build.ninja)
    message(FATAL_ERROR "the ${ARCHIVE}.zip samples with ${wrong_toolchain}.cmake are not refused in one line:\n${output}")
endif()
message("refused, as it should be: ${wrong_toolchain}.cmake")

# Configures the samples of the drop at `root` in `directory` with the
# toolchain file `toolchain` names and the settings given after the target,
# and builds `target`; fails naming what it built.
function(build_samples what root directory target)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${root}/samples -B ${directory}
                            -DCMAKE_TOOLCHAIN_FILE=${root}/samples/toolchains/${toolchain}.cmake ${ARGN}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(status EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${directory} --target ${target} RESULT_VARIABLE status
                        OUTPUT_VARIABLE output ERROR_VARIABLE output)
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} does not build from the unpacked ${ARCHIVE}.zip with ${toolchain}:\n${output}")
    endif()
endfunction()

# The build as a vendor makes it: with no generator named (the environment's
# choice, Ninja here), or with one of several build types.
string(REPLACE "," ";" sample_toolchains "${SAMPLE_TOOLCHAINS}")
foreach(toolchain IN LISTS sample_toolchains)
    osvardi_unpack_fresh_drop(drop-${toolchain} fresh)
    set(built ${fresh}/build)
    string(REPLACE ${documented_toolchain} ${toolchain} commands "${linux_commands}")
    osvardi_run_documented(${fresh} "${commands}" status output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the guide's commands do not build the samples from the unpacked ${ARCHIVE}.zip with ${toolchain}:\n${commands}\n${output}")
    endif()
    file(STRINGS ${built}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
    if(NOT build_type MATCHES ":STRING=Release$")
        message(FATAL_ERROR "with ${toolchain} and no build type asked for, the samples build as ${build_type}")
    endif()
    # The guide's commands put the module beside the programs.
    osvardi_run_from_drop("the minimal host built with ${toolchain}" "minimal_host: session complete" ${built}/minimal_host.exe)
    osvardi_run_from_drop("the linked host built with ${toolchain} (libOsvardi.dll.a)" "linked_host: session complete"
                          ${built}/linked_host.exe)
    osvardi_run_from_drop("the sample host built with ${toolchain}" "Session complete" ${built}/host.exe)
    string(REPLACE "/" "\\" companion "Z:${built}/Qorvsrv.dll")
    osvardi_run_from_drop("the checker built with ${toolchain}" "Every clause passes" ${built}/check-companion.exe ${companion}
                          --timeout 20)

    # The load-time-linked host once more, against the other import library (samples/README.md).
    build_samples("linked_host against lib/Osvardi.lib" ${fresh} ${built} linked_host -DOSVARDI_IMPORT_LIBRARY=${fresh}/lib/Osvardi.lib)
    osvardi_run_from_drop("the linked host built with ${toolchain} (Osvardi.lib)" "linked_host: session complete"
                          ${built}/linked_host.exe)

    # A Debug build starts too (clang's unoptimised 32-bit C++ over gcc's libstdc++ did not).
    set(debug ${work}/built-from-drop-${toolchain}-debug)
    build_samples("the Debug sample host" ${fresh} ${debug} host -DCMAKE_BUILD_TYPE=Debug)
    file(COPY ${fresh}/bin/Osvardi.dll ${fresh}/samples/Qorvsrv.dll ${fresh}/samples/Qorvclt.dll DESTINATION ${debug})
    osvardi_run_from_drop("the Debug sample host built with ${toolchain}" "Session complete" ${debug}/host.exe)
endforeach()

# With a generator of several build types (Visual Studio's on Windows): the
# same commands give the Release build, every program beside the module.
list(GET sample_toolchains 0 toolchain)
set(ENV{CMAKE_GENERATOR} "Ninja Multi-Config")
osvardi_unpack_fresh_drop(drop-multi-config fresh)
string(REPLACE ${documented_toolchain} ${toolchain} commands "${linux_commands}")
osvardi_run_documented(${fresh} "${commands}" status output)
if(NOT status EQUAL 0 OR NOT output MATCHES "/Release/")
    message(FATAL_ERROR "the guide's commands with a generator of several build types do not make the Release build:\n${output}")
endif()
osvardi_run_from_drop("the sample host built with ${toolchain}, several build types" "Session complete" ${fresh}/build/host.exe)
unset(ENV{CMAKE_GENERATOR})

# The guide's one-line build of the minimal host alone, by mingw-w64's gcc of this width under the name the guide gives.
file(READ ${drop}/README.md guide)
string(REGEX MATCH "`(gcc -std=c99 [^`]*)`" ignored "${guide}")
set(gcc_command ${CMAKE_MATCH_1})
if(ARCH STREQUAL "win32")
    set(gcc_path /usr/bin/i686-w64-mingw32-gcc-posix)
else()
    set(gcc_path /usr/bin/x86_64-w64-mingw32-gcc-posix)
endif()
file(MAKE_DIRECTORY ${work}/gcc-named-gcc)
file(CREATE_LINK ${gcc_path} ${work}/gcc-named-gcc/gcc SYMBOLIC)
osvardi_unpack_fresh_drop(drop-gcc fresh)
osvardi_run_documented(${fresh} "PATH=${work}/gcc-named-gcc:$PATH; ${gcc_command}" status output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "" OR NOT EXISTS ${fresh}/minimal_host.exe)
    message(FATAL_ERROR "the guide's \"${gcc_command}\" does not build minimal_host.exe without a warning:\n${output}")
endif()
file(COPY ${fresh}/bin/Osvardi.dll ${fresh}/samples/Qorvsrv.dll ${fresh}/samples/Qorvclt.dll DESTINATION ${fresh})
osvardi_run_from_drop("the minimal host built by the guide's gcc command" "minimal_host: session complete" ${fresh}/minimal_host.exe)
