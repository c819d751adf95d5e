// check-companion-hook32.dll and check-companion-hook64.dll: the checker's WH_CBT
// hook, one build for each width, linked with no runtime library (its own
// entry point, Windows' own DLLs only). It is installed for one thread, the
// checked program's first, while that program is still suspended, so the
// system runs it in no other process. It runs on that thread as it creates a
// window, before CreateWindowEx returns: the look at the block happens at the
// program's first top-level window and before the program goes on. (Windows
// cannot load a hook of one width into a process of the other, so the other
// width's hook is installed from a process of that width: ServeHook below.)
#include <windows.h>

#include "block_look.h"
#include "first_window_record.h"

namespace {

using checker::FirstWindowRecord;

bool g_noted = false;  // the first top-level window has been looked at

// Top-level as the module's stop walk sees it: not a child, not message-only.
bool isTopLevel(HWND window, const CBT_CREATEWNDA* creation) {
    if (creation == nullptr || creation->lpcs == nullptr) return false;
    return (creation->lpcs->style & WS_CHILD) == 0 && creation->lpcs->hwndParent != HWND_MESSAGE &&
           GetAncestor(window, GA_PARENT) == GetDesktopWindow();
}

struct OtherThreadsWindow {
    HWND created;
    bool found;
};

BOOL CALLBACK findOtherThreadsWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<OtherThreadsWindow*>(context);
    DWORD owner = 0;
    const DWORD thread = GetWindowThreadProcessId(window, &owner);
    if (window == search->created || owner != GetCurrentProcessId() || thread == GetCurrentThreadId()) return TRUE;
    search->found = true;
    return FALSE;
}

// Whether this process holds the block through a handle of its own, besides
// `look`: a companion keeps the handle it published the block with (the name
// goes with the last handle), and a block that another process made first
// under the name is not the program's. Where the system cannot compare two
// handles' objects (before Windows 10), every block counts as held.
bool heldHere(HANDLE look) {
    using CompareObjectHandlesFn = BOOL(WINAPI*)(HANDLE, HANDLE);
    const HMODULE kernelBase = GetModuleHandleA("kernelbase.dll");
    const auto compare = kernelBase != nullptr ? reinterpret_cast<CompareObjectHandlesFn>(reinterpret_cast<void*>(
                                                     GetProcAddress(kernelBase, "CompareObjectHandles")))
                                               : nullptr;
    if (compare == nullptr) return true;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        const HANDLE candidate = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (candidate != look && GetHandleInformation(candidate, &flags) && compare(candidate, look)) return true;
    }
    return false;
}

// The record's handle as the checker named it in the environment, or null.
HANDLE recordSection() {
    char digits[24];
    const DWORD length = GetEnvironmentVariableA(checker::kFirstWindowRecordVariable, digits, sizeof digits);
    if (length == 0 || length >= sizeof digits) return nullptr;
    ULONG_PTR value = 0;
    for (DWORD i = 0; i < length; ++i) {
        const char c = digits[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return nullptr;
        value = value * 16 + static_cast<ULONG_PTR>(digit);
    }
    return reinterpret_cast<HANDLE>(value);
}

void noteFirstWindow(HWND window, const CBT_CREATEWNDA* creation) {
    if (g_noted || !isTopLevel(window, creation)) return;
    g_noted = true;
    HANDLE section = recordSection();
    if (section == nullptr) return;
    auto* record = static_cast<FirstWindowRecord*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(FirstWindowRecord)));
    if (record == nullptr) return;
    const checker::BlockLook look = checker::lookAtBlock(heldHere);
    OtherThreadsWindow earlier = {window, false};
    EnumWindows(findOtherThreadsWindow, reinterpret_cast<LPARAM>(&earlier));
    record->processId = GetCurrentProcessId();
    record->threadId = GetCurrentThreadId();
    record->blockState = look.state;
    record->error = look.error;
    record->laterThanAnotherThreads = earlier.found ? 1 : 0;
    InterlockedExchange(&record->ready, 1);
    UnmapViewOfFile(record);
}

}  // namespace

extern "C" BOOL WINAPI HookEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) LRESULT CALLBACK FirstWindowHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) noteFirstWindow(reinterpret_cast<HWND>(wParam), reinterpret_cast<const CBT_CREATEWNDA*>(lParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// rundll32 check-companion-hookNN.dll,ServeHook: installs the hook of this width
// for the thread whose identifier comes on standard input, answers on standard
// output, and keeps it until its input closes. The checker holds the other end,
// so a checker that ends, killed or not, ends this too; it also runs in a job
// of the checker's that ends with the checker.
extern "C" __declspec(dllexport) void CALLBACK ServeHook(HWND, HINSTANCE, LPSTR, int) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD threadId = 0, moved = 0;
    if (!ReadFile(input, &threadId, sizeof threadId, &moved, nullptr) || moved != sizeof threadId) return;
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&FirstWindowHook), &self);
    HHOOK hook = SetWindowsHookExA(WH_CBT, FirstWindowHook, self, threadId);
    DWORD answer = hook != nullptr ? 0 : GetLastError();
    if (hook == nullptr && answer == 0) answer = ERROR_GEN_FAILURE;
    WriteFile(output, &answer, sizeof answer, &moved, nullptr);
    char ignored;
    while (ReadFile(input, &ignored, 1, &moved, nullptr) && moved != 0) {
    }
    if (hook != nullptr) UnhookWindowsHookEx(hook);
}
