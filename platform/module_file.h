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

// The directory of the module's file, with its trailing separator, in
// codePage, exactly: no best-fit look-alike and no cut. The file's own name
// plays no part. ERROR_SUCCESS; ERROR_BAD_PATHNAME when the directory is not
// fully qualified (neither "X:\" nor "\\server\share\"), so that no current
// directory could complete it, or when one of its names ends in a dot, which
// the process creation's normalisation drops, so that the path would name
// another directory; ERROR_FILENAME_EXCED_RANGE when it does not fit in
// MAX_PATH - 1 bytes; ERROR_NO_UNICODE_TRANSLATION when the code page cannot
// express it; or the platform's code when the path cannot be read.
DWORD moduleDirectoryIn(HINSTANCE instance, UINT codePage, char (&directory)[MAX_PATH]);

// As moduleDirectoryIn, for the UTF-16 path of any file.
DWORD directoryIn(const wchar_t* path, UINT codePage, char (&directory)[MAX_PATH]);

// How a text is converted to a code page so that a look-alike is caught. Most
// code pages refuse best-fit look-alikes themselves and report a default
// character; those that take no flags (UTF-8, UTF-7, GB18030, HZ, ISO-2022,
// ISCII, Symbol) fail the call otherwise, and for them the round trip alone
// decides.
struct ExactConversion {
    DWORD toCodePage;     // flags of WideCharToMultiByte
    bool reportsDefault;  // whether it is handed a used-default flag to set
    DWORD back;           // flags of MultiByteToWideChar for the round trip
};
ExactConversion exactConversionFor(UINT codePage);

// The name of a path's file without its extension, as moduleFileStem takes it.
void fileStem(const wchar_t* path, wchar_t* out, size_t capacity);

}  // namespace platform
