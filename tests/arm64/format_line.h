// Formatting for the freestanding ARM64 programs: the module's own bounded
// formatter (%s, %d, %u, %x, %p). Under Wine's arm64 build, whose user32 is an
// ELF library, wvsprintfA reads a Linux va_list, not the pointer that Windows
// ARM64 code passes, and faults; Windows' own takes it. wsprintfA, with its
// arguments in registers, works on both.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
// Formats into out (capacity bytes, zero included); returns the length written.
size_t formatLine(char* out, size_t capacity, const char* format, va_list arguments);
#ifdef __cplusplus
}
#endif
