// Path splitting and composition for 8-bit paths in the system's ANSI code page.
// A double-byte character is one character: its second byte is never taken for
// a separator, even when it equals '\\' (as in many code page 932 characters).
#pragma once

#include <stddef.h>

namespace platform {

constexpr size_t kDriveCapacity = 3;        // "D:" and its zero
constexpr size_t kDirectoryCapacity = 256;  // directory with its trailing separator

struct PathLocation {
    char drive[kDriveCapacity];          // "D:" or empty (a UNC or relative path)
    char directory[kDirectoryCapacity];  // up to and including the last separator
};

// Splits off the drive and the directory. False when a part does not fit.
bool splitLocation(const char* path, PathLocation& location);

// Writes drive + directory (+ '\\' when missing) + base + '.' + extension.
// False, with an empty result, when it does not fit in capacity bytes.
bool composePath(char* out, size_t capacity, const PathLocation& location, const char* base,
                 const char* extension);

// Ends a text that was cut at a byte count on its last whole character: a lead
// byte left without its second byte is dropped.
void endOnWholeCharacter(char* text);

}  // namespace platform
