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

// The directory of the module's file, with its trailing separator, exactly as
// the loader reports it in UTF-16: the form the module was loaded by, its
// prefix \\?\ included. The file's own name plays no part. ERROR_SUCCESS;
// ERROR_BAD_PATHNAME when the directory is relative (neither "X:\" nor
// "\\server\share\"), so that a current directory would complete it, or when
// one of its names ends in a dot, which the process creation's normalisation
// drops (for the UTF-16 functions and \\?\ paths too), so that the path would
// name another directory; ERROR_FILENAME_EXCED_RANGE when it does not fit in
// MAX_PATH - 1 units; or the platform's code when the path cannot be read.
DWORD moduleDirectory(HINSTANCE instance, wchar_t (&directory)[MAX_PATH]);

// As moduleDirectory, for the UTF-16 path of any file.
DWORD directoryOf(const wchar_t* path, wchar_t (&directory)[MAX_PATH]);

// The name of a path's file without its extension, as moduleFileStem takes it.
void fileStem(const wchar_t* path, wchar_t* out, size_t capacity);

}  // namespace platform
