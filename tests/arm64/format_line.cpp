/*
 * Hands the variable arguments to the platform's formatter, then measures the zero-terminated
 * result with strlen.
 */
#include "format_line.h"

#include <string.h>

#include "platform/format.h"

extern "C" size_t formatLine(char* out, size_t capacity, const char* format, va_list arguments) {
    platform::formatText(out, capacity, format, arguments);
    return strlen(out);
}
