/*
 * Finds a process's top-level windows by walking all of them and keeping those whose owner id
 * matches. A Farm starts the helper process and blocks until it signals a named event or exits.
 * Its process id is stored only after that signal, so window lookups on a failed Farm find
 * nothing.
 */
#include "foreign_windows.h"

#include <stdio.h>
#include <string.h>

namespace foreign_windows {
namespace {

struct Search {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK collectWindowOf(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId) search->found.push_back(window);
    // TRUE keeps the walk going; FALSE would end it at the first match.
    return TRUE;
}

}  // namespace

std::vector<HWND> windowsOf(DWORD processId) {
    Search search = {processId, {}};
    // Id 0 marks a Farm that did not start, so it gets an empty list without a walk.
    if (processId != 0) EnumWindows(collectWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND windowOf(DWORD processId) {
    const std::vector<HWND> windows = windowsOf(processId);
    return windows.empty() ? nullptr : windows.front();
}

Farm::Farm(int windows) {
    static LONG farms = 0;
    char eventName[64];
    // Process id plus counter keeps names distinct: the second Farm in process 1234 waits on
    // OsvardiWindowFarm.1234.2.
    snprintf(eventName, sizeof eventName, "OsvardiWindowFarm.%lu.%ld", GetCurrentProcessId(),
             InterlockedIncrement(&farms));
    // Created before the helper starts, because the helper only opens the event by name and exits
    // if it is absent.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, eventName);
    if (ready == nullptr) return;

    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    char* slash = strrchr(program, '\\');  // the build tree's path is plain ASCII
    if (slash != nullptr) slash[1] = '\0';
    char commandLine[2 * MAX_PATH];
    snprintf(commandLine, sizeof commandLine, "\"%swindow_farm.exe\" %d %s", program, windows, eventName);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created)) {
        CloseHandle(created.hThread);
        process_ = created.hProcess;
        // Waiting on the process too ends the wait early if the helper exits without signalling.
        // On a timeout process_ stays set, so the destructor still ends the helper.
        HANDLE waits[2] = {ready, process_};
        if (WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0) processId_ = created.dwProcessId;
    }
    CloseHandle(ready);
}

Farm::~Farm() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 0);
    // Termination completes asynchronously, so wait up to 10 seconds for the process to be gone.
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
}

HWND Farm::anyWindow() const { return windowOf(processId_); }

}  // namespace foreign_windows
