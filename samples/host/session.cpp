#include "session.h"

#include "companion_process.h"
#include "output.h"
#include "settings.h"

namespace host {
namespace {

constexpr DWORD kCompanionWait = 5000;  // ms a companion gets to come up or to stop

// Ends a companion that did not end when asked, and waits until it has: a host
// leaves nothing running behind it.
void endCompanion(HANDLE process) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, kCompanionWait);
}

// Waits until the companion the start launched runs and can be stopped: its
// block names a control window of its process, and it owns a top-level window.
// Found by its process, whatever its windows are called, and held from the
// moment it is found, so that a companion that never becomes stoppable is
// ended, and the process ended is ours.
DWORD waitForCompanion(const char* fileName, HWND& control, UniqueHandle& process) {
    DWORD processId = 0;
    for (DWORD waited = 0; waited < kCompanionWait; waited += 50, Sleep(50)) {
        if (!process) {
            processId = findStartedCompanion(fileName);
            if (processId != 0) process.reset(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId));
            if (!process) continue;
        }
        control = blockControlWindow();
        DWORD owner = 0;
        if (control != nullptr && GetWindowThreadProcessId(control, &owner) != 0 && owner == processId &&
            hasTopLevelWindow(processId)) {
            return processId;
        }
    }
    if (process) endCompanion(process.get());
    return 0;
}

bool runSide(const Module& module, bool active) {
    const char* side = active ? "Active" : "Passive";
    const char* companion = active ? PLUGIN_SERVER_COMPANION : PLUGIN_CLIENT_COMPANION;
    const PlugInStartInfo start = sampleStartInfo();

    int32_t result = active ? module.startActive(&start) : module.startPassive(&start);
    say(std::string(side) + " start: result " + std::to_string(result) + ", HostIP now " + readHostAddress());
    HWND control = nullptr;
    UniqueHandle process;
    DWORD processId = waitForCompanion(companion, control, process);
    if (processId == 0) {
        say(std::string("  FAILED: no companion ") + companion + " of this host's ran with its block within 5 seconds" +
            (process ? "; ended the one that ran" : ""));
        return false;
    }
    say(std::string("  the ") + (active ? "server" : "client") + " companion runs: process " +
        std::to_string(processId) + " (" + companion + "), control window " + hex(control));

    result = active ? module.stopActive() : module.stopPassive();
    say(std::string(side) + " stop: result " + std::to_string(result));
    bool stopped = WaitForSingleObject(process.get(), kCompanionWait) == WAIT_OBJECT_0;
    if (stopped) {
        say("  the companion has stopped");
    } else {
        say("  FAILED: the companion did not stop within 5 seconds; ending it");
        endCompanion(process.get());
    }
    return stopped;
}

}  // namespace

int runSession(const Module& module) {
    UniqueWindow window = createHostWindow();
    const Registration registration = registerWithModule(module, window.get());
    printRegistration(module, registration);
    if (!registration.accepted()) return 1;
    // Done before the first start, so that the key exists when the module writes HostIP.
    ensureSettingsKey();
    bool ok = runSide(module, true);
    // runSide stands first in the expression so that the passive side runs even when the active
    // one has failed.
    ok = runSide(module, false) && ok;
    say("Terminate: result " + std::to_string(module.terminate()) + ", error code " +
        std::to_string(module.getLastError()));
    say(ok ? "Session complete: every step did what it should." : "Session FAILED: see the steps above.");
    return ok ? 0 : 1;
}

}  // namespace host
