# ARM64: no mingw-w64 runtime and no import libraries for this processor on
# Debian 12. Each system DLL that something here imports gets its import
# library made at build time from a definition kept in cmake/arm64/ (only the
# functions the ARM64 images call), under the DLL's own name as a link target,
# so the targets link "kernel32" as they do for the other processors.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "no default libraries: every image names its imports" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "no default libraries: every image names its imports" FORCE)
set(import_library_dir ${CMAKE_BINARY_DIR}/import-libraries)
file(MAKE_DIRECTORY ${import_library_dir})
foreach(dll kernel32 user32 advapi32 version msvcrt)
    set(definition ${CMAKE_SOURCE_DIR}/cmake/arm64/${dll}.def)
    set(library ${import_library_dir}/lib${dll}.a)
    add_custom_command(OUTPUT ${library}
        COMMAND ${OSVARDI_DLLTOOL} -m arm64 -d ${definition} -l ${library}
        DEPENDS ${definition}
        COMMENT "Making the ARM64 import library of ${dll}.dll")
    add_custom_target(${dll}_import_library DEPENDS ${library})
    add_library(${dll} INTERFACE)
    target_link_libraries(${dll} INTERFACE ${library})
    add_dependencies(${dll} ${dll}_import_library)
endforeach()
