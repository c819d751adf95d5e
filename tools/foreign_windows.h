// Top-level windows owned by another process: a window farm started beside the
// calling program (window_farm.exe in its directory), ended with its owner.
#pragma once

#include <windows.h>

#include <vector>

namespace foreign_windows {

// The top-level windows of a process, as EnumWindows reports them.
std::vector<HWND> windowsOf(DWORD processId);
// A top-level window of that process; null when it has none.
HWND windowOf(DWORD processId);

class Farm {
public:
    // Starts the farm and waits until all its windows exist; ok() tells whether it did.
    explicit Farm(int windows);
    ~Farm();
    Farm(const Farm&) = delete;
    Farm& operator=(const Farm&) = delete;

    bool ok() const { return processId_ != 0; }
    DWORD processId() const { return processId_; }
    // One of its windows; null when none is found.
    HWND anyWindow() const;

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
};

}  // namespace foreign_windows
