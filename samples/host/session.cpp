#include "session.h"

#include "output.h"
#include "settings.h"

namespace host {
namespace {

constexpr DWORD kCompanionWait = 5000;  // ms a companion gets to come up or to stop

// The sample companions title their main window after their role.
DWORD waitForCompanionWindow(const char* title, HWND& window) {
    for (DWORD waited = 0; waited < kCompanionWait; waited += 50) {
        window = FindWindowA(nullptr, title);
        DWORD processId = 0;
        if (window != nullptr && GetWindowThreadProcessId(window, &processId) != 0) return processId;
        Sleep(50);
    }
    return 0;
}

bool runSide(const Module& module, bool active) {
    const char* side = active ? "Active" : "Passive";
    const char* title = active ? "Osvardi server companion" : "Osvardi client companion";
    const PlugInStartInfo start = sampleStartInfo();

    int32_t result = active ? module.startActive(&start) : module.startPassive(&start);
    say(std::string(side) + " start: result " + std::to_string(result) + ", HostIP now " + readHostAddress());
    HWND window = nullptr;
    DWORD processId = waitForCompanionWindow(title, window);
    if (processId == 0) {
        say(std::string("  FAILED: no window \"") + title + "\" appeared within 5 seconds");
        return false;
    }
    say(std::string("  the ") + (active ? "server" : "client") + " companion runs: process " +
        std::to_string(processId) + ", window \"" + title + "\" (" + hex(window) + ")");

    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId));
    result = active ? module.stopActive() : module.stopPassive();
    say(std::string(side) + " stop: result " + std::to_string(result));
    bool stopped = process && WaitForSingleObject(process.get(), kCompanionWait) == WAIT_OBJECT_0;
    if (stopped) {
        say("  the companion has stopped");
    } else {
        say("  FAILED: the companion did not stop within 5 seconds; ending it");
        if (process) TerminateProcess(process.get(), 1);
    }
    return stopped;
}

}  // namespace

int runSession(const Module& module) {
    UniqueWindow window = createHostWindow();
    const Registration registration = registerWithModule(module, window.get());
    printRegistration(module, registration);
    if (!registration.accepted()) return 1;
    ensureSettingsKey();
    bool ok = runSide(module, true);
    ok = runSide(module, false) && ok;
    say("Terminate: result " + std::to_string(module.terminate()) + ", error code " +
        std::to_string(module.getLastError()));
    say(ok ? "Session complete: every step did what it should." : "Session FAILED: see the steps above.");
    return ok ? 0 : 1;
}

}  // namespace host
