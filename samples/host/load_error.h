// What a Windows error code means to a host, and what to do about it: for a
// module that does not load and for a companion that does not start.
#pragma once

#include <windows.h>

#include <string>

namespace host {

// The width of a PE image file from its optional header: 32 (PE32), 64 (PE32+),
// or 0 when the file is no image that can be read.
int imageWidthOfFile(const std::string& path);

// One line for a LoadLibrary of the module at path that failed with error.
std::string loadFailure(const std::string& path, DWORD error);

// "error N (meaning)" for a code a companion's start gives: the passive start's
// box, or the process creation.
std::string startError(DWORD error);

}  // namespace host
