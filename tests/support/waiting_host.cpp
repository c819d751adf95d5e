// A second host process for the tests that run two hosts at once: it loads the
// module named on its command line, registers with a window of its own, starts
// the server companion, and calls the active stop once the named event is set.
//
//   waiting_host <module path> <event name>
//
// Exit code 0 when every call answered as it should, 1 otherwise, 2 for a
// command line it does not take. It does not wait for its companion: the test
// watches that.
#include <windows.h>

#include <stdio.h>

#include "osvardi/plugin.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: waiting_host <module path> <event name>\n", stderr);
        return 2;
    }
    printf("waiting_host: started\n");
    fflush(stdout);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    HMODULE module = LoadLibraryA(argv[1]);
    if (go == nullptr || module == nullptr) {
        fprintf(stderr, "waiting_host: no event or no module: error %lu\n", GetLastError());
        return 1;
    }
    auto initialize = PLUGIN_EXPORT(PlugInInitializeFn, GetProcAddress(module, "PlugInInitialize"));
    auto startActive = PLUGIN_EXPORT(PlugInStartActiveFn, GetProcAddress(module, "PlugInStartActive"));
    auto stopActive = PLUGIN_EXPORT(PlugInStopActiveFn, GetProcAddress(module, "PlugInStopActive"));
    if (initialize == nullptr || startActive == nullptr || stopActive == nullptr) return 1;

    HWND window = CreateWindowExA(0, "STATIC", "waiting_host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    PlugInInfo info = {};
    info.recordSize = sizeof info;
    PlugInStartInfo start = {};
    start.hostAddress = PLUGIN_HOST_ADDRESS(127, 0, 0, 2);
    start.launchValue = 2;
    start.launchNumber = 2;
    if (initialize(window, &info) != 1 || startActive(&start) != 1) return 1;

    // A ceiling only: the test sets the event, or ends this process.
    if (WaitForSingleObject(go, 50000) != WAIT_OBJECT_0) return 1;
    const int32_t stopped = stopActive();
    printf("waiting_host: stop %d\n", static_cast<int>(stopped));
    FreeLibrary(module);
    return stopped == 0 ? 0 : 1;
}
