// The processes the module starts, seen from inside this process: the checker
// is the module's host, so it puts its own function in place of the module's
// import of CreateProcessW. Each program the module starts is created
// suspended, put in the check's job (which ends it, should the checker end
// first), watched when a first-window watch is armed, and only then let run.
#pragma once

#include <windows.h>

#include "owners.h"

namespace checker {

class FirstWindowWatch;

struct StartedProgram {
    host::UniqueHandle process;  // ours: it stays valid once the program has ended
    DWORD processId = 0;
    DWORD threadId = 0;  // its first thread
};

class ModuleStarts {
public:
    ModuleStarts();
    ~ModuleStarts();
    ModuleStarts(const ModuleStarts&) = delete;
    ModuleStarts& operator=(const ModuleStarts&) = delete;

    // Watches the starts of this loaded module; false when it imports no
    // CreateProcessW from kernel32.
    bool watch(HMODULE module);
    // The next start's program is watched by `firstWindow` too.
    void watchFirstWindowOfNextStart(FirstWindowWatch* firstWindow) { firstWindow_ = firstWindow; }
    // The program started since the last call, if any.
    StartedProgram takeStarted();
    // The job of what the check starts: closed, it ends them all.
    HANDLE job() const { return job_.get(); }

private:
    static BOOL WINAPI createProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                                     LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                     LPPROCESS_INFORMATION created);
    host::UniqueHandle job_;
    FirstWindowWatch* firstWindow_ = nullptr;
    StartedProgram started_;
};

}  // namespace checker
