# The vendor's drop: what `cmake --install` puts under its prefix, and the ZIP
# that CPack makes of it, one per architecture.
#   bin/Osvardi.dll, include/osvardi/plugin.h and version.h,
#   lib/ (the import libraries and the .def they are made from),
#   samples/ (the sample host, the minimal C host and its load-time-linked form,
#   the companion checker and both sample companions, built, with all their
#   sources, the CMakeLists.txt that builds them against the drop alone and the
#   toolchain files for building them on Linux),
#   notices/ (the licences of what the sample programs link statically),
#   docs/companion-authors.md, README.md, CHANGELOG.md, LICENSE, SHA256SUMS
# The module's PDB is not in the drop: the release ships it apart, in the symbol
# store Osvardi-<version>-symbols.zip (scripts/symbol-store.py).

install(FILES $<TARGET_FILE:Osvardi> DESTINATION bin)
install(FILES include/osvardi/plugin.h ${CMAKE_BINARY_DIR}/include/osvardi/version.h DESTINATION include/osvardi)
install(FILES ${OSVARDI_IMPORT_LIBRARIES} ${OSVARDI_DEF} DESTINATION lib)
if(OSVARDI_ARCH STREQUAL "winarm64")
    # ARM64: only what builds without a C or C++ runtime (tests/arm64/CMakeLists.txt).
    include(${CMAKE_CURRENT_LIST_DIR}/release-arm64.cmake)
else()
# The companions that ship are the clean build, not the test build in bin/.
install(FILES $<TARGET_FILE:host> $<TARGET_FILE:minimal_host> $<TARGET_FILE:linked_host> $<TARGET_FILE:check_companion>
              ${CMAKE_BINARY_DIR}/bin/check-companion-hook32.dll ${CMAKE_BINARY_DIR}/bin/check-companion-hook64.dll
              $<TARGET_FILE:sample_companion_server> $<TARGET_FILE:sample_companion_client> DESTINATION samples)
# They link the C++ runtime (libstdc++, libgcc), winpthreads and mingw-w64's C
# runtime statically: their licences, as the build machine's packages carry
# them, go with them. (The ARM64 programs link no runtime.)
install(FILES release/notices-README.md DESTINATION notices RENAME README.md)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION notices RENAME gcc-runtime.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION notices RENAME mingw-w64-runtime.txt)
endif()
install(FILES samples/CMakeLists.txt samples/minimal_host.c DESTINATION samples)
install(DIRECTORY samples/host samples/checker DESTINATION samples FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h" PATTERN "*.def")
install(DIRECTORY samples/toolchains DESTINATION samples FILES_MATCHING PATTERN "*.cmake")
install(FILES samples/companions/companion.cpp DESTINATION samples/companions)
install(FILES release/samples-README.md DESTINATION samples RENAME README.md)
install(FILES docs/companion-authors.md DESTINATION docs)
install(FILES release/README.md LICENSE DESTINATION .)
# The changelog, its newest heading dated as the drop: the day of the release's
# commit, which the release hands on as SOURCE_DATE_EPOCH; without it, the
# commit checked out in the source tree.
install(CODE "set(OSVARDI_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")")
install(CODE [==[
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(epoch STREQUAL "")
        execute_process(COMMAND git -C ${OSVARDI_SOURCE_DIR} log -1 --format=%ct RESULT_VARIABLE status
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "no commit to date the changelog's heading by: set SOURCE_DATE_EPOCH")
        endif()
    endif()
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP date "%Y-%m-%d" UTC)  # of SOURCE_DATE_EPOCH
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    file(READ ${OSVARDI_SOURCE_DIR}/CHANGELOG.md changelog)
    string(REGEX MATCH "\n## \\[[0-9.]+\\] - [^\n]*" newest "${changelog}")
    if(newest STREQUAL "")
        message(FATAL_ERROR "CHANGELOG.md has no heading \"## [<version>] - ...\"")
    endif()
    string(FIND "${changelog}" "${newest}" at)
    string(LENGTH "${newest}" length)
    math(EXPR rest "${at} + ${length}")
    string(SUBSTRING "${changelog}" 0 ${at} before)
    string(SUBSTRING "${changelog}" ${rest} -1 after)
    string(REGEX REPLACE " - [^\n]*$" " - ${date}" newest "${newest}")
    set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/CHANGELOG.md")
    file(WRITE ${target} "${before}${newest}${after}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${target})
]==])

# Signed when OSVARDI_SIGN_PFX names a PKCS#12 file at install time: the module
# and the sample programs, with Authenticode (scripts/sign.sh), before their
# checksums are taken. Without it the drop is unsigned.
install(CODE "set(OSVARDI_SIGN_SCRIPT \"${CMAKE_SOURCE_DIR}/scripts/sign.sh\")")
install(CODE [[
    if(NOT "$ENV{OSVARDI_SIGN_PFX}" STREQUAL "")
        set(images ${CMAKE_INSTALL_MANIFEST_FILES})
        list(FILTER images INCLUDE REGEX "\\.(dll|exe)$")
        execute_process(COMMAND bash ${OSVARDI_SIGN_SCRIPT} ${images} RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "the drop's images could not be signed")
        endif()
    endif()
]])

# Last: the checksums of every file installed before it, as sha256sum -c reads them.
install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(lines "")
    set(names)
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        file(RELATIVE_PATH name "${root}" "${file}")
        list(APPEND names ${name})
    endforeach()
    list(SORT names)  # by the names listed, whatever form the installed paths took
    foreach(name IN LISTS names)
        file(SHA256 "${root}/${name}" sum)
        string(APPEND lines "${sum}  ${name}\n")
    endforeach()
    file(WRITE "${root}/SHA256SUMS" "${lines}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${root}/SHA256SUMS")
]])

set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME Osvardi)
set(CPACK_PACKAGE_VENDOR "The Osvardi developers")
# The ARM64 archive is named after the processor, as ARM64 Windows names it.
string(REPLACE "winarm64" "arm64" release_arch ${OSVARDI_ARCH})
set(CPACK_PACKAGE_FILE_NAME Osvardi-${PROJECT_VERSION}-${release_arch})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
