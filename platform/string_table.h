// Strings from the current module's string table, in the language that the
// platform's resource loader picks for the calling thread.
#pragma once

#include <stddef.h>
#include <wchar.h>

namespace platform {

// The text of a string resource as stored (UTF-16, not zero-terminated).
struct StoredString {
    const wchar_t* text = nullptr;
    int length = 0;  // 0 when the string is missing
};

// Looks the string up in the string table of the module that is current on
// the calling thread.
StoredString findModuleString(unsigned id);

// Copies up to capacity - 1 characters and a zero; returns the number copied,
// or the full length when buffer is null or capacity is 0 (nothing written).
int copyUtf16(const StoredString& text, wchar_t* buffer, int capacity);

// The same in the ANSI code page, never cutting a double-byte character in two.
int copyAnsi(const StoredString& text, char* buffer, int capacity);

}  // namespace platform
