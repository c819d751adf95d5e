# The ARM64 drop as it ships: makes this build's ZIP with CPack, checks its
# contents, checksums and versions and that the shipped companions carry no
# test hooks, unpacks it, makes this width's symbol store and resolves an
# export of the unpacked module from it, runs the unpacked minimal C host's
# session with the unpacked module and companions beside it, and then builds
# the companions, the minimal host, and the load-time-linked host once against
# each import library the drop ships, from the drop alone by the commands its
# samples/README.md gives, and runs each host beside the drop's module and the
# companions it built.
#   cmake -DCPACK=... -DBUILD=... -DARCHIVE=<name without .zip> -DVERSION=<project version>
#         -DWINE_RUN=... -DARCH=winarm64 -DPYTHON=... -DLLVM_BIN=... -P release_session.cmake
if(NOT DEFINED work)
    set(work ${BUILD}/release-test)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../drop.cmake)
osvardi_make_and_unpack_drop()

# The ARM64 programs beside the sources every drop has.
foreach(file bin/Osvardi.dll include/osvardi/plugin.h include/osvardi/version.h lib/Osvardi.def lib/Osvardi.lib
             lib/libOsvardi.dll.a samples/minimal_host.exe samples/minimal_host.c samples/msvcrt_entry.c
             samples/Qorvsrv.dll samples/Qorvclt.dll samples/companions/freestanding_companion.c
             samples/companions/companion.cpp samples/arm64-imports/kernel32.def samples/arm64-imports/user32.def
             samples/arm64-imports/advapi32.def samples/arm64-imports/msvcrt.def samples/CMakeLists.txt README.md CHANGELOG.md SHA256SUMS)
    if(NOT EXISTS ${drop}/${file})
        message(FATAL_ERROR "the drop lacks ${file}")
    endif()
endforeach()
foreach(absent samples/host.exe samples/check-companion.exe)
    if(EXISTS ${drop}/${absent})
        message(FATAL_ERROR "the drop holds ${absent}, which is not built for ARM64")
    endif()
endforeach()
osvardi_check_shipped_companions(${drop})
file(GLOB_RECURSE files RELATIVE ${drop} ${drop}/*)
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
osvardi_check_drop_checksums(${drop} "${files}")

osvardi_check_drop_version(${drop})
osvardi_check_drop_includes(${drop})
osvardi_check_drop_import_library(${drop})
osvardi_check_drop_symbols(${drop} ${BUILD}/bin/Osvardi.pdb)

# The vendor guide's first step: the module copied beside the samples.
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${drop}/samples)
osvardi_run_from_drop("the minimal host" "minimal_host: session complete" ${drop}/samples/minimal_host.exe)

# The C hosts and the companions built from the drop alone (its sources,
# header, import libraries and the definitions of the system DLLs' import
# libraries) by the commands that the drop's samples/README.md gives, read from
# it and run as written in the root of a fresh copy of the drop, with the
# changes it names for the other forms: the other import library, and the
# minimal host. Each host runs there beside the drop's module and the companions
# those commands built.
osvardi_documented_commands(${drop}/samples/README.md "linked_host.exe" host_commands)
osvardi_documented_commands(${drop}/samples/README.md "freestanding_companion.c" companion_commands)
message("the guide's commands:\n${host_commands}${companion_commands}")
osvardi_unpack_fresh_drop(built-from-drop fresh)
string(REPLACE "lib/libOsvardi.dll.a" "lib/Osvardi.lib" other_library_commands "${host_commands}")
string(REPLACE "-DOSVARDI_LINKED_AT_LOAD " "" minimal_commands "${host_commands}")
string(REPLACE " lib/libOsvardi.dll.a" "" minimal_commands "${minimal_commands}")
string(REPLACE "-o linked_host.exe" "-o minimal_host.exe" minimal_commands "${minimal_commands}")
if(minimal_commands STREQUAL host_commands OR other_library_commands STREQUAL host_commands)
    message(FATAL_ERROR "the host's command does not read as samples/README.md describes its other forms:\n${host_commands}")
endif()
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${fresh})
# The host's commands make the system DLLs' import libraries first, which the
# companions' then link.
osvardi_run_documented(${fresh} "${host_commands}" status output)
if(status EQUAL 0)
    osvardi_run_documented(${fresh} "${companion_commands}" status output)
endif()
if(NOT status EQUAL 0 OR NOT EXISTS ${fresh}/Qorvsrv.dll OR NOT EXISTS ${fresh}/Qorvclt.dll)
    message(FATAL_ERROR "the companions do not build from the drop by its commands:\n${companion_commands}\n${output}")
endif()
# Each row: the program, how it is linked, and the commands that build it.
foreach(row "linked_host;against lib/libOsvardi.dll.a;host_commands" "linked_host;against lib/Osvardi.lib;other_library_commands"
            "minimal_host;that finds the exports at run time;minimal_commands")
    list(POP_FRONT row program how commands)
    set(what "${program} built from the drop, ${how}")
    osvardi_run_documented(${fresh} "${${commands}}" status output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what}: it does not build:\n${${commands}}\n${output}")
    endif()
    osvardi_run_from_drop("${what}, with the companions built from it" "${program}: session complete" ${fresh}/${program}.exe)
endforeach()
