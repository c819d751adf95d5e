// check-companion-hook32.dll and check-companion-hook64.dll: the checker's WH_CBT
// hook, one build for each width. The system runs it inside every process of
// its width that creates a window while it is installed, on the creating
// thread, before CreateWindowEx returns, so the look at the block happens at
// the program's first top-level window and before the program goes on.
// (Windows may instead call a hook back in its installer for a process of the
// other width, while the program waits in CreateWindowEx; Wine runs it in
// processes of its width only, so the checker installs each width's hook from
// a process of that width.) Processes that were not started by the checker lack
// its variable, and the hook does nothing there.
#include <windows.h>

#include "block_look.h"
#include "first_window_table.h"
#include "osvardi/plugin.h"

namespace {

using checker::FirstWindowRecord;
using checker::FirstWindowTable;

// Top-level as the module's stop walk sees it: not a child, not message-only.
// The creation record is read where it is ours (in the creating process); the
// handle already has its parent, the message-only root or the desktop.
bool isTopLevel(HWND window, DWORD owner, const CBT_CREATEWNDA* creation) {
    const bool inside = owner == GetCurrentProcessId() && creation != nullptr && creation->lpcs != nullptr;
    const LONG style = inside ? creation->lpcs->style : GetWindowLongA(window, GWL_STYLE);
    const HWND parent = inside ? creation->lpcs->hwndParent : nullptr;
    return (style & WS_CHILD) == 0 && parent != HWND_MESSAGE && GetAncestor(window, GA_PARENT) == GetDesktopWindow();
}

// Claims the row of `processId` if it has none yet; null when it has one or the
// table is full.
FirstWindowRecord* claimRow(FirstWindowTable& table, long processId) {
    for (FirstWindowRecord& row : table.rows) {
        const long held = InterlockedCompareExchange(&row.processId, processId, 0);
        if (held == 0) return &row;
        if (held == processId) return nullptr;
    }
    return nullptr;
}

void noteWindow(HWND window, const CBT_CREATEWNDA* creation) {
    char tableName[64];
    const DWORD length = GetEnvironmentVariableA(checker::kFirstWindowTableVariable, tableName, sizeof tableName);
    if (length == 0 || length >= sizeof tableName) return;
    DWORD owner = 0;
    if (GetWindowThreadProcessId(window, &owner) == 0 || !isTopLevel(window, owner, creation)) return;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, tableName);
    if (mapping == nullptr) return;
    if (auto* table = static_cast<FirstWindowTable*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(FirstWindowTable)))) {
        if (FirstWindowRecord* row = claimRow(*table, static_cast<long>(owner))) {
            const checker::BlockLook look = checker::lookAtBlock();
            row->blockState = look.state;
            row->error = look.error;
            InterlockedExchange(&row->ready, 1);
        }
        UnmapViewOfFile(table);
    }
    CloseHandle(mapping);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK FirstWindowHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) noteWindow(reinterpret_cast<HWND>(wParam), reinterpret_cast<const CBT_CREATEWNDA*>(lParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// rundll32 check-companion-hookNN.dll,WatchUntil PID: installs the hook from a
// process of this width for the checker PID of the other width, sets its
// installed event once the hook is in place, and serves it until the checker
// sets its done event or ends: a checker that is killed sets nothing.
extern "C" __declspec(dllexport) void CALLBACK WatchUntil(HWND, HINSTANCE, LPSTR checkerId, int) {
    DWORD checkerProcessId = 0;
    for (const char* digit = checkerId; *digit >= '0' && *digit <= '9' && checkerProcessId < 0x10000000; ++digit) {
        checkerProcessId = checkerProcessId * 10 + static_cast<DWORD>(*digit - '0');
    }
    char doneName[64], installedName[80];
    wsprintfA(doneName, "%s%lu", checker::kHookServerEventPrefix, checkerProcessId);
    wsprintfA(installedName, "%s-installed", doneName);
    const HANDLE ends[] = {OpenEventA(SYNCHRONIZE, FALSE, doneName), OpenProcess(SYNCHRONIZE, FALSE, checkerProcessId)};
    HANDLE installed = OpenEventA(EVENT_MODIFY_STATE, FALSE, installedName);
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&FirstWindowHook), &self);
    HHOOK hook = ends[0] != nullptr && ends[1] != nullptr ? SetWindowsHookExA(WH_CBT, FirstWindowHook, self, 0) : nullptr;
    if (installed != nullptr) {
        if (hook != nullptr) SetEvent(installed);
        CloseHandle(installed);
    }
    if (hook != nullptr) {
        // The installing thread pumps: the system may call back into it.
        while (MsgWaitForMultipleObjects(2, ends, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 2) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        }
        UnhookWindowsHookEx(hook);
    }
    for (HANDLE end : ends) {
        if (end != nullptr) CloseHandle(end);
    }
}
