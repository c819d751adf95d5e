# The ARM64 drop as it ships: makes this build's ZIP with CPack, checks its
# contents, checksums and versions and that the shipped companions carry no
# test hooks, unpacks it, makes this width's symbol store and resolves an
# export of the unpacked module from it, runs the unpacked minimal C host's
# session with the unpacked module and companions beside it, and then builds
# the minimal host, and the load-time-linked host once against each import
# library the drop ships, from the drop alone as its README tells a vendor,
# and runs each beside the drop's module and companions.
#   cmake -DCPACK=... -DBUILD=... -DARCHIVE=<name without .zip> -DVERSION=<project version>
#         -DWINE_RUN=... -DARCH=winarm64 -DPYTHON=... -DLLVM_BIN=...
#         -DCC=<clang> -DCC_TARGET=<its target> -DSYSTEM_HEADERS=<mingw-w64's headers> -P release_session.cmake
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
             samples/arm64-imports/msvcrt.def samples/CMakeLists.txt README.md CHANGELOG.md SHA256SUMS)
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
osvardi_check_drop_symbols(${drop} ${BUILD}/bin/Osvardi.dll)

# The vendor guide's first step: the module copied beside the samples.
file(COPY ${drop}/bin/Osvardi.dll DESTINATION ${drop}/samples)
osvardi_run_from_drop("the minimal host" "minimal_host: session complete" ${drop}/samples/minimal_host.exe)

# The C hosts built from the drop alone (its source, header, import libraries
# and the definitions of the system DLLs' import libraries) with the commands
# that the drop's samples/README.md gives.
set(system_imports ${work}/arm64-imports)
file(MAKE_DIRECTORY ${work}/built-from-drop)
# The hosts run beside the drop's module and companions, as a vendor's would.
file(COPY ${drop}/bin/Osvardi.dll ${drop}/samples/Qorvsrv.dll ${drop}/samples/Qorvclt.dll
     DESTINATION ${work}/built-from-drop)
file(MAKE_DIRECTORY ${system_imports})
foreach(dll kernel32 user32 msvcrt)
    execute_process(COMMAND ${LLVM_BIN}/llvm-dlltool -m arm64 -d ${drop}/samples/arm64-imports/${dll}.def
                            -l ${system_imports}/lib${dll}.a RESULT_VARIABLE status ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "no import library from the unpacked ${ARCHIVE}.zip's samples/arm64-imports/${dll}.def:\n${output}")
    endif()
endforeach()
# Each row: the program, and what it links besides the system DLLs (the
# minimal host finds the exports at run time; the linked host through either
# import library).
foreach(row "minimal_host" "linked_host;lib/libOsvardi.dll.a" "linked_host;lib/Osvardi.lib")
    list(POP_FRONT row program import_library)
    set(built ${work}/built-from-drop/${program}.exe)
    set(link_at_load)
    set(what "${program} built from the drop")
    if(import_library)
        set(link_at_load -DOSVARDI_LINKED_AT_LOAD ${drop}/${import_library})
        string(APPEND what " against ${import_library}")
    endif()
    execute_process(COMMAND ${CC} --target=${CC_TARGET} -isystem ${SYSTEM_HEADERS} -std=c99 -O2 -Wall -Wextra -Werror
                            -D__USE_MINGW_ANSI_STDIO=0 -I${drop}/include ${drop}/samples/minimal_host.c
                            ${drop}/samples/msvcrt_entry.c ${link_at_load}
                            -fuse-ld=lld -nostdlib -L${system_imports} -lkernel32 -luser32 -lmsvcrt
                            -Wl,--entry,mainCRTStartup -Wl,--subsystem,console -s -o ${built}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what}: it does not build:\n${output}")
    endif()
    osvardi_run_from_drop("${what}" "${program}: session complete" ${built})
endforeach()
