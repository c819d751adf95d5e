// A GUI program that a test starts before the checker: it makes and destroys
// windows until it is sent WM_CLOSE, and keeps in its first window's title how
// many it has made, followed by " loaded" once a DLL of the checker is loaded
// in it (a hook of the checker that ran in it would have been loaded there).
#include <windows.h>

#include <stdio.h>

namespace {

LRESULT CALLBACK bystanderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool checkerDllLoaded() {
    return GetModuleHandleA("check-companion-hook32.dll") != nullptr ||
           GetModuleHandleA("check-companion-hook64.dll") != nullptr;
}

}  // namespace

int main() {  // a windows-subsystem program: no console of its own
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = bystanderProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OsvardiBystander";
    if (!RegisterClassA(&windowClass)) return 1;
    HWND first = CreateWindowExA(0, windowClass.lpszClassName, "0", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 windowClass.hInstance, nullptr);
    if (first == nullptr) return 1;
    bool loaded = false;
    for (unsigned made = 1;; ++made) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            DispatchMessageA(&message);
        }
        DestroyWindow(CreateWindowExA(0, windowClass.lpszClassName, "churn", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                      nullptr, windowClass.hInstance, nullptr));
        loaded = loaded || checkerDllLoaded();
        char title[32];
        snprintf(title, sizeof title, "%u%s", made, loaded ? " loaded" : "");
        SetWindowTextA(first, title);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    }
}
