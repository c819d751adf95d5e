// Path splitting and composition for 8-bit paths in a given code page. A
// double-byte character is one character: its second byte is never taken for a
// separator, even when it equals '\\' (as in many code page 932 characters).
#pragma once

#include <stddef.h>
#include <windows.h>

namespace platform {

// The code page in which this process's 8-bit file functions (CreateProcessA
// among them) read a path at this moment: the OEM one once the host has called
// SetFileApisToOEM, the ANSI one otherwise. A path handed to them is made and
// walked in this one.
inline UINT fileApiCodePage() { return AreFileApisANSI() ? GetACP() : GetOEMCP(); }

constexpr size_t kDriveCapacity = 3;        // "D:" and its zero
constexpr size_t kDirectoryCapacity = 256;  // directory with its trailing separator

struct PathLocation {
    char drive[kDriveCapacity];          // "D:" or empty (a UNC or relative path)
    char directory[kDirectoryCapacity];  // up to and including the last separator
};

// Splits off the drive and the directory of a path in codePage. False when a
// part does not fit.
bool splitLocation(const char* path, UINT codePage, PathLocation& location);

// Writes drive + directory (+ '\\' when missing) + base + '.' + extension, the
// location being in codePage. False, with an empty result, when it does not fit
// in capacity bytes.
bool composePath(char* out, size_t capacity, const PathLocation& location, const char* base,
                 const char* extension, UINT codePage);

// Ends a text of the ANSI code page that was cut at a byte count on its last
// whole character: a lead byte left without its second byte is dropped.
void endOnWholeCharacter(char* text);

}  // namespace platform
