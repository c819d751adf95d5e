/*
 * Looks at a started companion from outside, through a process snapshot, the shared block and the
 * list of top-level windows. The lookups share no state and keep no handle open, so each answer
 * holds only for the moment of the call.
 */
#include "companion_process.h"

#include <tlhelp32.h>

#include <string.h>

#include "osvardi/plugin.h"
#include "owners.h"

namespace host {

DWORD findStartedCompanion(const char* fileName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    UniqueHandle owner(snapshot);
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize holds the structure's size.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiA(entry.szExeFile, fileName) == 0) {
            return entry.th32ProcessID;
        }
    }
    return 0;
}

HWND blockControlWindow() {
    UniqueHandle block(OpenFileMappingA(FILE_MAP_READ, FALSE, PLUGIN_SHARED_BLOCK_NAME));
    if (!block) return nullptr;
    MappedView view(MapViewOfFile(block.get(), FILE_MAP_READ, 0, 0, 4));
    if (!view) return nullptr;
    int32_t stored = 0;
    memcpy(&stored, view.get(), sizeof stored);
    // A block that is still all zero gives null too, just like no block. In a 64-bit build a
    // stored 0xFFFF0010 becomes 0xFFFFFFFFFFFF0010.
    return reinterpret_cast<HWND>(static_cast<intptr_t>(stored));
}

namespace {

struct WindowSearch {
    DWORD processId;
    bool found;
};

BOOL CALLBACK findWindowOf(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    if (GetWindowThreadProcessId(window, &owner) != 0 && owner == search->processId) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool hasTopLevelWindow(DWORD processId) {
    WindowSearch search = {processId, false};
    // EnumWindows also returns FALSE when the callback stops it at a match, so the answer is taken
    // from the flag.
    EnumWindows(findWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace host
