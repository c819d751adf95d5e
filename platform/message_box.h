// The module's message box: captioned with the application's name and shown
// modally on the calling thread.
#pragma once

#include <windows.h>

namespace platform {

// Shows text (at most 255 characters, ANSI code page) in the current module
// context, captioned with the application's name, or with nothing outside
// every context. A type without an icon of its own gets the exclamation icon.
// Returns when the user has closed the box.
int showMessageBox(const char* text, UINT type);

}  // namespace platform
