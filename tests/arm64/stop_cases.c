// The stop tables of the GoogleTest suites (tests/cases/stop_cases.h) through
// the built module: a block the stop cannot use, and the stops that must reach
// only the companion of the latest successful start, before any start, after a
// failed start, past another process's window and around PlugInTerminate.
// "Nothing was posted" is seen, not waited out: a message posted to the
// companion's control window after the stop is answered ("flush") once every
// request posted before it has been counted.
#include "companion.h"

#include <sddl.h>
#include <string.h>

#include "cases/stop_cases.h"
#include "debug_output.h"

// ---- the companions ----

typedef struct Companion {
    const char* report;
    DWORD processId;
    HWND control;  // its message-only control window, found by class and owner
    int flushes;
} Companion;

static HWND controlWindowOf(DWORD processId) {
    for (HWND window = FindWindowExA(HWND_MESSAGE, NULL, "OsvardiStandInControl", NULL); window != NULL;
         window = FindWindowExA(HWND_MESSAGE, window, "OsvardiStandInControl", NULL)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId) return window;
    }
    return NULL;
}

// Waits until the companion that writes this report has made its windows.
static int cameUp(Companion* c) {
    useCompanionReport(c->report);
    if (!waitUntil(reportHas, (void*)"windows", 20000)) return 0;
    c->processId = reportNumber("pid");
    c->control = controlWindowOf(c->processId);
    return c->control != NULL;
}

// The reports from now on; the companion's variables for the next starts.
static void prepare(Companion* c, const char* report) {
    memset(c, 0, sizeof *c);
    c->report = report;
    useCompanionReport(report);
    setCompanionEnvironment(0, 1, 0);
}

static int flushed(void* context) {
    const Companion* c = (const Companion*)context;
    return countLines("flush") >= c->flushes;
}

// The stop requests it has counted, every one posted so far among them; -1 when it did not answer.
static int requestsOf(Companion* c) {
    useCompanionReport(c->report);
    ++c->flushes;
    if (!PostMessageA(c->control, WM_APP, 0, 0) || !waitUntil(flushed, c, 10000)) return -1;
    return countLines("stop-request ");
}

static int runs(const Companion* c) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, c->processId);
    const int running = process != NULL && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (process != NULL) CloseHandle(process);
    return running;
}

static void end(const Companion* c) {
    int ended = 0;
    if (c->processId != 0) endCompanion(c->processId, 0, &ended);
}

static BOOL CALLBACK countWindowOf(HWND window, LPARAM context) {
    DWORD* walked = (DWORD*)context;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    walked[1] += owner == walked[0];
    return TRUE;
}

// Its top-level windows as EnumWindows lists them, which is what a stop walks.
static int topLevelWindowsOf(const Companion* c) {
    DWORD walked[2] = {c->processId, 0};
    EnumWindows(countWindowOf, (LPARAM)walked);
    return (int)walked[1];
}

// A companion started by the harness, not by the module.
static int startDirectly(Companion* c, const wchar_t* name, const wchar_t* arguments) {
    wchar_t program[MAX_PATH], commandLine[MAX_PATH + 32];
    binPath(program, MAX_PATH, name);
    wsprintfW(commandLine, L"\"%s\" %s", program, arguments);
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return cameUp(c);
}

static int started(Exports* m, int active, Companion* c) {
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
    return (active ? m->startActive(&info) : m->startPassive(&info)) == 1 && cameUp(c);
}

// Handles open in this process, probed one by one as the x86 suites count
// them: Wine hands out the lowest free values, and the harness holds few.
static DWORD handleCount(void) {
    DWORD count = 0;
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation((HANDLE)value, &flags) != 0;
    }
    return count;
}

// ---- a block the stop cannot use ----

typedef struct HeldBlock {
    HANDLE file;
    HANDLE readOnlyFile;
    HANDLE block;
} HeldBlock;

static int holdBlock(HeldBlock* held, BlockOfOurs kind, HWND control) {
    memset(held, 0, sizeof *held);
    held->file = held->readOnlyFile = INVALID_HANDLE_VALUE;
    if (kind == BlockOfOursNone) return 1;
    if (kind == BlockOfOursReserved) {
        held->block = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE | SEC_RESERVE, 0, 4096,
                                         PLUGIN_SHARED_BLOCK_NAME);
        return held->block != NULL;
    }
    wchar_t path[MAX_PATH];
    binPath(path, MAX_PATH, L"arm64-read-only-block.bin");
    held->file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    const uint32_t value = (uint32_t)(uintptr_t)control;
    DWORD written = 0;
    WriteFile(held->file, &value, sizeof value, &written, NULL);
    SECURITY_ATTRIBUTES security = {sizeof security, NULL, FALSE};
    HANDLE backing = held->file;
    if (kind == BlockOfOursReadOnlySecurity) {
        ConvertStringSecurityDescriptorToSecurityDescriptorA(OSVARDI_READ_ONLY_BLOCK_SECURITY, SDDL_REVISION_1,
                                                             &security.lpSecurityDescriptor, NULL);
    } else {
        held->readOnlyFile = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                         OPEN_EXISTING, 0, NULL);
        backing = held->readOnlyFile;
    }
    held->block = CreateFileMappingA(backing, &security, PAGE_READONLY, 0, 0, PLUGIN_SHARED_BLOCK_NAME);
    LocalFree(security.lpSecurityDescriptor);
    // The block is there to be read, as a host opens it.
    HANDLE asTheHostOpensIt = OpenFileMappingA(FILE_MAP_READ, FALSE, PLUGIN_SHARED_BLOCK_NAME);
    if (asTheHostOpensIt != NULL) CloseHandle(asTheHostOpensIt);
    return written == sizeof value && backing != INVALID_HANDLE_VALUE && held->block != NULL && asTheHostOpensIt != NULL;
}

static void releaseBlock(HeldBlock* held) {
    if (held->block != NULL) CloseHandle(held->block);
    if (held->readOnlyFile != INVALID_HANDLE_VALUE) CloseHandle(held->readOnlyFile);
    if (held->file != INVALID_HANDLE_VALUE) CloseHandle(held->file);
}

// The module loaded with its trace switched on: the switch is read at load only.
static int loadTraced(Exports* m) {
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    const int loaded = loadModule(m, NULL);
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    return loaded;
}

static void runUnusableBlockCases(void) {
    for (size_t i = 0; i < sizeof kBlockCases / sizeof kBlockCases[0]; ++i) {
        const BlockCase* c = &kBlockCases[i];
        Verdict v = {0};
        Exports m;
        Companion companion;
        HeldBlock held;
        memset(&held, 0, sizeof held);
        held.file = held.readOnlyFile = INVALID_HANDLE_VALUE;
        prepare(&companion, c->name);
        setCompanionEnvironment(0, 0, 0);  // nothing is to reach it: it would end on a request
        SetEnvironmentVariableA("OSVARDI_COMPANION_BLOCK", c->block);
        if (expect(&v, loadTraced(&m), "the module did not load") &&
            expect(&v, started(&m, 1, &companion), "the companion did not come up") &&
            expect(&v, holdBlock(&held, c->ours, companion.control), "the block was not made: %u", GetLastError())) {
            expect(&v, m.stopPassive() == 1, "the passive stop did not return 1");
            expect(&v, requestsOf(&companion) == 0, "a request reached the companion before the active stop");
            // Wine opens a few handles of its own on a process's first window calls.
            const DWORD handles = handleCount();
            debugOutputBegin();
            const int32_t result = m.stopActive();
            debugOutputEnd();
            expect(&v, result == 0, "the active stop returned %d", result);
            const int requests = requestsOf(&companion);
            expect(&v, requests == 0, "%d stop requests", requests);
            expect(&v, runs(&companion), "the companion ended");
            const DWORD handlesAfter = handleCount();
            expect(&v, handlesAfter == handles, "%u handles, %u before the stop", handlesAfter, handles);
            // One line for each of the companion's windows, each one the same.
            const int windows = topLevelWindowsOf(&companion);
            const int lines = debugOutputCount(OSVARDI_BLOCK_LINE);
            expect(&v, lines == windows, "%d block lines for %d top-level windows", lines, windows);
            char line[512], summary[160];
            for (int n = 0; n < lines && debugOutputLine(OSVARDI_BLOCK_LINE, n, line, sizeof line); ++n) {
                expect(&v, traceLineMatches(line + lstrlenA(OSVARDI_BLOCK_LINE), c->line), "[%s], expected [%s%s]", line,
                       OSVARDI_BLOCK_LINE, c->line);
            }
            formatString(summary, sizeof summary, "Osvardi: PlugInStopActive: %d top-level windows of process %u, 0 stop requests posted",
                         lines, companion.processId);
            const int summaries = debugOutputCount(summary);
            expect(&v, summaries == 1, "%d lines [%s]", summaries, summary);
        }
        releaseBlock(&held);
        end(&companion);
        SetEnvironmentVariableA("OSVARDI_COMPANION_BLOCK", NULL);
        unloadModule(&m);
        finishCase("UnusableBlock", c->name, &v);
    }
}

// ---- the stops' sequences and whom they reach ----

static int32_t call(Exports* m, StopCall call) {
    switch (call) {
    case StopCallActive: return m->stopActive();
    case StopCallPassive: return m->stopPassive();
    case StopCallTerminate: return m->terminate();
    case StopCallLastError: return m->getLastError();
    }
    return -1;
}

// Makes a sequence's calls in order, each answering as its step says; the
// companion's requests are looked at where they change and after the last call.
static void runSteps(Verdict* v, Exports* m, const StopStep* steps, size_t count, Companion* companion) {
    const int windows = topLevelWindowsOf(companion);
    for (size_t i = 0; i < count; ++i) {
        const int32_t result = call(m, steps[i].call);
        expect(v, result == steps[i].result, "call %u returned %d, expected %d", (unsigned)(i + 1), result, steps[i].result);
        if (steps[i].call == StopCallTerminate) expect(v, runs(companion), "the companion ended with PlugInTerminate");
        if (!stopStepCountsRequests(steps, count, i)) continue;
        const int requests = requestsOf(companion);
        expect(v, requests == steps[i].requestsPerWindow * windows, "after call %u: %d stop requests, expected %d",
               (unsigned)(i + 1), requests, steps[i].requestsPerWindow * windows);
    }
}

static void stopsBeforeAnyStart(Verdict* v, Exports* m) {
    Companion notOurs;
    prepare(&notOurs, "not-ours");
    if (expect(v, startDirectly(&notOurs, L"" PLUGIN_CLIENT_COMPANION, L"1 1"), "the companion did not come up")) {
        runSteps(v, m, kStopsBeforeAnyStart, sizeof kStopsBeforeAnyStart / sizeof kStopsBeforeAnyStart[0], &notOurs);
    }
    end(&notOurs);
}

static void stopsAroundTerminate(Verdict* v, Exports* m) {
    Companion companion;
    prepare(&companion, "terminate");
    expect(v, m->initialize(NULL, NULL) == 0, "the registration without a record was taken");
    if (expect(v, started(m, 0, &companion), "the companion did not come up")) {
        runSteps(v, m, kStopsAroundTerminate, sizeof kStopsAroundTerminate / sizeof kStopsAroundTerminate[0], &companion);
    }
    end(&companion);
}

static void latestSuccessfulStart(Verdict* v, Exports* m) {
    Companion server, secondServer, client;
    prepare(&server, "latest-server");
    const int first = started(m, 1, &server);
    prepare(&secondServer, "latest-second-server");
    const int second = started(m, 1, &secondServer);
    prepare(&client, "latest-client");
    if (expect(v, first && second && started(m, 0, &client), "a companion did not come up")) {
        const int windows = topLevelWindowsOf(&client);
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        const int requests = requestsOf(&client);
        expect(v, requests == windows, "the latest companion had %d stop requests, expected %d", requests, windows);
        expect(v, requestsOf(&server) == 0, "the first server was asked");
        expect(v, requestsOf(&secondServer) == 0, "the second server was asked");
    }
    end(&server);
    end(&secondServer);
    end(&client);
}

// Only the server companion lies beside this copy of the module.
static int serverOnlyCopy(Exports* m) {
    wchar_t directory[MAX_PATH], file[MAX_PATH];
    if (!copyWithCompanions(L"arm64-server-only", L"Osvardi.dll", directory)) return 0;
    DeleteFileW(joinPath(file, directory, L"" PLUGIN_CLIENT_COMPANION));
    return loadModule(m, joinPath(file, directory, L"Osvardi.dll"));
}

static void failedStartKeepsTheEarlierCompanion(Verdict* v, Exports* m) {
    Companion server;
    prepare(&server, "kept-server");
    unloadModule(m);
    if (expect(v, serverOnlyCopy(m), "the copy did not load") &&
        expect(v, started(m, 1, &server), "the companion did not come up")) {
        BoxWatch watch;
        memset(&watch, 0, sizeof watch);
        HANDLE watcher = CreateThread(NULL, 0, watchBoxes, &watch, 0, NULL);
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
        const int32_t result = m->startPassive(&info);  // fails: its box is closed by the watcher
        InterlockedExchange(&watch.stop, 1);
        WaitForSingleObject(watcher, 5000);
        CloseHandle(watcher);
        expect(v, result == 1, "the failed start returned %d", result);
        expect(v, watch.boxes == 1, "%d boxes", watch.boxes);
        const int windows = topLevelWindowsOf(&server);
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        const int requests = requestsOf(&server);
        expect(v, requests == windows, "the earlier companion had %d stop requests, expected %d", requests, windows);
    }
    end(&server);
}

static void anotherProcessesWindow(Verdict* v, Exports* m) {
    Companion ours, other;
    prepare(&ours, "peer-ours");
    const int oursUp = started(m, 1, &ours);
    // A second process takes over the block's content with its own window.
    prepare(&other, "peer-other");
    if (expect(v, oursUp && startDirectly(&other, L"" PLUGIN_CLIENT_COMPANION, L"1 1"), "a companion did not come up")) {
        expect(v, controlWindow() == other.control, "the block does not name the other process's window");
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        expect(v, requestsOf(&other) == 0, "the other process was asked");
        expect(v, requestsOf(&ours) == 0, "our companion was asked past a block that is not its own");
    }
    end(&ours);
    end(&other);
}

typedef struct ScenarioCase {
    const char* name;  // the x86 test's
    void (*run)(Verdict* v, Exports* m);
} ScenarioCase;

static const ScenarioCase kScenarioCases[] = {
    {"StopsBeforeAnyStartPostNothingAndStillSetTheLatch", stopsBeforeAnyStart},
    {"BothStopsLookForTheCompanionOfTheLatestSuccessfulStart", latestSuccessfulStart},
    {"FailedStartKeepsTheCompanionOfTheEarlierOne", failedStartKeepsTheEarlierCompanion},
    {"BlockNamingAnotherProcessesWindowGetsNothing", anotherProcessesWindow},
    {"TerminateChangesNothingForTheStops", stopsAroundTerminate},
};

void runStopTableCases(void) {
    for (size_t i = 0; i < sizeof kScenarioCases / sizeof kScenarioCases[0]; ++i) {
        Verdict v = {0};
        Exports m;
        resetSettingsKey(1);
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) kScenarioCases[i].run(&v, &m);
        unloadModule(&m);
        finishCase("Stop", kScenarioCases[i].name, &v);
    }
    runUnusableBlockCases();
    useCompanionReport("companion-report");
    setCompanionEnvironment(0, 0, 0);
    resetSettingsKey(0);
}
