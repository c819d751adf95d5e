# A checking tree's copy of the plain tree's programs (see OSVARDI_PLAIN_BUILD):
# every program and DLL of the plain tree's bin/ that this tree does not build
# itself, copied beside this tree's module whenever it is built. The plain tree
# is built first (scripts/test.sh does so).
get_property(own_programs GLOBAL PROPERTY OSVARDI_OWN_PROGRAMS)
list(APPEND own_programs $<TARGET_FILE_NAME:Osvardi> Osvardi.pdb)
add_custom_target(osvardi_plain_programs ALL
    COMMAND ${CMAKE_COMMAND} -DFROM=${OSVARDI_PLAIN_BUILD}/bin -DTO=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
            "-DOWN=${own_programs}" -P ${CMAKE_CURRENT_LIST_DIR}/copy_plain_programs.cmake
    COMMENT "Taking the plain tree's programs from ${OSVARDI_PLAIN_BUILD}/bin"
    VERBATIM)
