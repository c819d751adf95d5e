// A helper process that owns many top-level windows, for the walks that must
// pass over windows of a process other than the companion's.
//   window_farm.exe <windows> <ready event name>
// It creates the hidden windows, signals the named event, and ends when its
// parent process ends or when it is sent WM_CLOSE at any of its windows.
#include <windows.h>
#include <tlhelp32.h>

#include <stdlib.h>

namespace {

DWORD parentProcessId() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

LRESULT CALLBACK farmProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {  // a windows-subsystem program: no console of its own
    if (argc != 3) return 2;
    const int windows = atoi(argv[1]);
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentProcessId());
    if (parent == nullptr) return 1;

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = farmProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OsvardiWindowFarm";
    if (!RegisterClassA(&windowClass)) return 1;
    for (int i = 0; i < windows; ++i) {
        if (!CreateWindowExA(0, windowClass.lpszClassName, "farm", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             windowClass.hInstance, nullptr)) {
            return 1;
        }
    }
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (ready == nullptr || !SetEvent(ready)) return 1;
    CloseHandle(ready);

    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &parent, FALSE, INFINITE, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1) return 0;  // the parent ended, or the wait failed
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            DispatchMessageA(&message);
        }
    }
}
