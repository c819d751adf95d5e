// Keeps Wine's desktop process alive for a whole test run.
//
// Wine starts its desktop process (explorer.exe) from the first program that
// needs a window, hands it that program's standard error, and ends it when the
// last window is gone. Started by a test, it would hold the test runner's pipe
// open after the test had ended. This program, started from scripts/wine-prefix.sh
// with its output on /dev/null, owns a hidden window until the prefix stops.
//
// usage: desktop_keeper.exe <file to create once the desktop is up>
#include <windows.h>

int main(int argc, char** argv) {
    HWND window = CreateWindowExA(0, "STATIC", "Osvardi desktop keeper", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return 1;
    if (argc > 1) {
        HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}
