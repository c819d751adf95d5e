// The module's own file, read through its UTF-16 path: the loader can place a
// module on any path, and only the UTF-16 form always names it exactly.
#pragma once

#include <stddef.h>
#include <wchar.h>
#include <windows.h>

namespace platform {

// The file's name without its extension, cut (never inside a surrogate pair)
// to capacity - 1 characters. Empty when the path cannot be had.
void moduleFileStem(HINSTANCE instance, wchar_t* out, size_t capacity);

// The module's path in the ANSI code page, exactly: no best-fit look-alike and
// no cut. ERROR_SUCCESS; ERROR_FILENAME_EXCED_RANGE when it does not fit in
// MAX_PATH - 1 bytes; ERROR_NO_UNICODE_TRANSLATION when the code page cannot
// express it; or the platform's code when the path cannot be read.
DWORD moduleAnsiPath(HINSTANCE instance, char (&path)[MAX_PATH]);

// The name of a path's file without its extension, as moduleFileStem takes it.
void fileStem(const wchar_t* path, wchar_t* out, size_t capacity);

// The conversion behind moduleAnsiPath, for any UTF-16 path.
DWORD exactAnsiPath(const wchar_t* path, char (&out)[MAX_PATH]);

}  // namespace platform
