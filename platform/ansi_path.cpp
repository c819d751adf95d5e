/*
 * Splits an 8-bit path into drive and directory, and joins such a location with a base name and
 * extension. Each scan runs forward from the start, a whole character at a time, because the
 * second byte of a double-byte character can equal a backslash. Split and join must therefore use
 * the code page the path was made in.
 */
#include "platform/ansi_path.h"

#include <windows.h>

#include "platform/format.h"

namespace platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The character after the one at p, stepping over both bytes of a double-byte one.
const char* nextCharacter(const char* p, UINT codePage) {
    // A lead byte just before the terminator counts as one byte, so no walk steps over the zero.
    if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(*p)) && p[1] != '\0') return p + 2;
    return p + 1;
}

// Where the file name starts: after the drive and the last separator.
const char* fileNameStart(const char* path, UINT codePage) {
    const char* start = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
    for (const char* p = start; *p != '\0'; p = nextCharacter(p, codePage)) {
        if (isSeparator(*p)) start = p + 1;
    }
    return start;
}

bool copyRange(char* out, size_t capacity, const char* begin, const char* end) {
    size_t length = static_cast<size_t>(end - begin);
    // A length equal to capacity fails too, since the zero needs a byte.
    if (length >= capacity) return false;
    for (size_t i = 0; i < length; ++i) out[i] = begin[i];
    out[length] = '\0';
    return true;
}

bool endsInSeparator(const char* text, UINT codePage) {
    bool last = false;
    for (const char* p = text; *p != '\0'; p = nextCharacter(p, codePage)) last = isSeparator(*p);
    return last;
}

}  // namespace

bool splitLocation(const char* path, UINT codePage, PathLocation& location) {
    const char* afterDrive = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
    location.drive[0] = '\0';
    location.directory[0] = '\0';
    // "C:\dir\a.dll" gives drive "C:" and directory "\dir\", keeping the last separator.
    return copyRange(location.drive, sizeof location.drive, path, afterDrive) &&
           copyRange(location.directory, sizeof location.directory, afterDrive, fileNameStart(path, codePage));
}

bool composePath(char* out, size_t capacity, const PathLocation& location, const char* base,
                 const char* extension, UINT codePage) {
    // An empty directory gets no separator: "C:" alone must stay drive-relative, as in "C:a.dll",
    // not become the root.
    const bool needsSeparator = location.directory[0] != '\0' && !endsInSeparator(location.directory, codePage);
    if (formatInto(out, capacity, "%s%s%s%s.%s", location.drive, location.directory, needsSeparator ? "\\" : "",
                   base, extension)) {
        return true;
    }
    if (capacity > 0) out[0] = '\0';  // never half a path
    return false;
}

void endOnWholeCharacter(char* text) {
    for (const char* p = text; *p != '\0'; p = nextCharacter(p, CP_ACP)) {
        // Only a final lead byte that lost its second byte is cut off.
        if (IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(*p)) && p[1] == '\0') {
            text[p - text] = '\0';
            return;
        }
    }
}

}  // namespace platform
