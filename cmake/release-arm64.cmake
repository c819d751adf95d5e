# The ARM64 drop's programs: what builds here without a C or C++ runtime for
# ARM64 (tests/arm64/CMakeLists.txt). The minimal C host over the system's
# msvcrt.dll, through its own entry point, and the freestanding companions,
# clean (no test hooks). The sample host and the companion checker need the C++
# library, which ARM64 lacks here; their sources ship as in the other drops.
install(FILES $<TARGET_FILE:minimal_host> $<TARGET_FILE:sample_companion_server> $<TARGET_FILE:sample_companion_client>
        DESTINATION samples)
install(FILES samples/msvcrt_entry.c DESTINATION samples)
install(FILES samples/companions/freestanding_companion.c DESTINATION samples/companions)
# The definitions of the system DLLs' import libraries that the C host and the companions link,
# for a toolchain that, like this one, has none for ARM64 (samples/README.md).
install(FILES cmake/arm64/kernel32.def cmake/arm64/user32.def cmake/arm64/advapi32.def cmake/arm64/msvcrt.def
        DESTINATION samples/arm64-imports)
