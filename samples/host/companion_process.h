// The companion a start launched, found by its process: the module starts it
// from the host's process, so it is a child of ours under its file name.
#pragma once

#include <windows.h>

namespace host {

// The process of that name started from this process, or 0.
DWORD findStartedCompanion(const char* fileName);

// The control window the shared block names, or null while there is no block.
// A 32-bit handle in the block widens by sign extension.
HWND blockControlWindow();

// Whether a process owns a top-level window (hidden ones count), as the stop walk sees it.
bool hasTopLevelWindow(DWORD processId);

}  // namespace host
