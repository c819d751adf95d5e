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

// ---- a block the stop cannot use ----

typedef struct HeldBlock {
    // The two files start as INVALID_HANDLE_VALUE and the block as NULL, the values CreateFileW
    // and CreateFileMappingA give on failure, so releaseBlock can tell from them what was really
    // opened.
    HANDLE file;
    // A second handle to the same file without the right to write; it stays INVALID_HANDLE_VALUE
    // for the kinds that do not back the block with it.
    HANDLE readOnlyFile;
    HANDLE block;
} HeldBlock;

// Puts a block of the harness's own under the shared name, in the shape kind asks for, and returns
// 1 when it stands ready. BlockOfOursNone makes nothing and counts as success, the reserved kind
// is backed by the paging file, and the others by a file of four bytes that holds the control
// window. What was opened stays in held on failure too, so the caller must pass it to releaseBlock
// either way.
static int holdBlock(HeldBlock* held, BlockOfOurs kind, HWND control) {
    memset(held, 0, sizeof *held);
    held->file = held->readOnlyFile = INVALID_HANDLE_VALUE;
    if (kind == BlockOfOursNone) return 1;
    if (kind == BlockOfOursReserved) {
        // SEC_RESERVE reserves the 4096 bytes without committing a page, so the name can be opened
        // and mapped while a read of the view finds no memory behind it.
        held->block = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE | SEC_RESERVE, 0, 4096,
                                         PLUGIN_SHARED_BLOCK_NAME);
        return held->block != NULL;
    }
    wchar_t path[MAX_PATH];
    binPath(path, MAX_PATH, L"arm64-read-only-block.bin");
    // This handle is open for writing and for deletion at closing; sharing reads is what lets the
    // second, read-only open below succeed beside it.
    held->file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    // Window handles carry no more than 32 significant bits on 64-bit Windows, so four bytes name
    // the window in full. They have to be written before the mapping is made: with a size of 0, 0
    // it takes the file's length, and an empty file cannot be mapped.
    const uint32_t value = (uint32_t)(uintptr_t)control;
    DWORD written = 0;
    WriteFile(held->file, &value, sizeof value, &written, NULL);
    // With a null descriptor the block gets default security; the read-only-security kind is the
    // one that puts a descriptor in here.
    SECURITY_ATTRIBUTES security = {sizeof security, NULL, FALSE};
    HANDLE backing = held->file;
    if (kind == BlockOfOursReadOnlySecurity) {
        ConvertStringSecurityDescriptorToSecurityDescriptorA(OSVARDI_READ_ONLY_BLOCK_SECURITY, SDDL_REVISION_1,
                                                             &security.lpSecurityDescriptor, NULL);
    } else {
        // This open must share writing and deletion, because the first handle already holds both
        // rights; without either flag it fails with a sharing violation.
        held->readOnlyFile = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                         OPEN_EXISTING, 0, NULL);
        backing = held->readOnlyFile;
    }
    // Both file kinds get PAGE_READONLY, but for one the descriptor limits who may open the block
    // how, and for the other the backing handle itself has no right to write.
    held->block = CreateFileMappingA(backing, &security, PAGE_READONLY, 0, 0, PLUGIN_SHARED_BLOCK_NAME);
    // The conversion allocates the descriptor with LocalAlloc, and the mapping has taken its
    // security by now. For the read-only file the pointer is still null, which LocalFree accepts.
    LocalFree(security.lpSecurityDescriptor);
    // The block is there to be read, as a host opens it.
    HANDLE asTheHostOpensIt = OpenFileMappingA(FILE_MAP_READ, FALSE, PLUGIN_SHARED_BLOCK_NAME);
    if (asTheHostOpensIt != NULL) CloseHandle(asTheHostOpensIt);
    return written == sizeof value && backing != INVALID_HANDLE_VALUE && held->block != NULL && asTheHostOpensIt != NULL;
}

// Closes the block before the files under it, and the delete-on-close handle last.
static void releaseBlock(HeldBlock* held) {
    if (held->block != NULL) CloseHandle(held->block);
    if (held->readOnlyFile != INVALID_HANDLE_VALUE) CloseHandle(held->readOnlyFile);
    if (held->file != INVALID_HANDLE_VALUE) CloseHandle(held->file);
}

// The module loaded with its trace switched on: the switch is read at load only.
static int loadTraced(Exports* m) {
    // The variable is set for the length of the load and cleared straight after it, so later loads
    // and child processes do not inherit the switch.
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    const int loaded = loadModule(m, NULL);
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    return loaded;
}

// In each row the companion is up while the block is unusable, so both stops must post nothing.
// The passive stop goes first and is judged by its result and the request count; the active stop
// is judged also by its trace, by the process's handle count and by the companion still running.
static void runUnusableBlockCases(void) {
    for (size_t i = 0; i < sizeof kBlockCases / sizeof kBlockCases[0]; ++i) {
        const BlockCase* c = &kBlockCases[i];
        Verdict v = {0};
        Exports m;
        Companion companion;
        HeldBlock held;
        // Set here as well as in holdBlock: when the load or the start fails, the condition below
        // stops short of holdBlock, and releaseBlock would otherwise read values that were never
        // set.
        memset(&held, 0, sizeof held);
        held.file = held.readOnlyFile = INVALID_HANDLE_VALUE;
        prepareCompanion(&companion, c->name);
        setCompanionEnvironment(0, 0, 0);  // nothing is to reach it: it would end on a request
        // The companion inherits this at its launch, so it must be set before startedByModule; the
        // reset after the case keeps it from the companions of later ones.
        SetEnvironmentVariableA("OSVARDI_COMPANION_BLOCK", c->block);
        if (expect(&v, loadTraced(&m), "the module did not load") &&
            expect(&v, startedByModule(&m, 1, &companion), "the companion did not come up") &&
            expect(&v, holdBlock(&held, c->ours, companion.control), "the block was not made: %u", GetLastError())) {
            expect(&v, m.stopPassive() == 1, "the passive stop did not return 1");
            expect(&v, companionRequests(&companion) == 0, "a request reached the companion before the active stop");
            // Wine opens a few handles of its own on a process's first window calls.
            const DWORD handles = handleCount();
            debugOutputBegin();
            const int32_t result = m.stopActive();
            debugOutputEnd();
            expect(&v, result == 0, "the active stop returned %d", result);
            const int requests = companionRequests(&companion);
            expect(&v, requests == 0, "%d stop requests", requests);
            expect(&v, companionRuns(&companion), "the companion ended");
            const DWORD handlesAfter = handleCount();
            expect(&v, handlesAfter == handles, "%u handles, %u before the stop", handlesAfter, handles);
            // One line for each of the companion's windows, each one the same.
            const int windows = companionTopLevelWindows(&companion);
            const int lines = debugOutputCount(OSVARDI_BLOCK_LINE);
            expect(&v, lines == windows, "%d block lines for %d top-level windows", lines, windows);
            char line[512], summary[160];
            // The loop ends early at a line that does not fit the table's count; a wrong number of
            // lines has been reported above already.
            for (int n = 0; n < lines && debugOutputLine(OSVARDI_BLOCK_LINE, n, line, sizeof line); ++n) {
                // The fixed beginning is skipped, so c->line describes just the rest of the line;
                // the message puts the two together again.
                expect(&v, traceLineMatches(line + lstrlenA(OSVARDI_BLOCK_LINE), c->line), "[%s], expected [%s%s]", line,
                       OSVARDI_BLOCK_LINE, c->line);
            }
            // The window count in the summary is filled from the block lines, so the trace has to
            // agree with itself as well as with the companion's windows counted above.
            formatString(summary, sizeof summary, "Osvardi: PlugInStopActive: %d top-level windows of process %u, 0 stop requests posted",
                         lines, companion.processId);
            const int summaries = debugOutputCount(summary);
            expect(&v, summaries == 1, "%d lines [%s]", summaries, summary);
        }
        // The cleanup runs whichever check failed, so the next row starts with no block held here,
        // the companion ended and the variable unset.
        releaseBlock(&held);
        endWatchedCompanion(&companion);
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
    // Reached for a value outside the four above; runSteps then reports a wrong result, unless the
    // step expects -1.
    return -1;
}

// Makes a sequence's calls in order, each answering as its step says; the
// companion's requests are looked at where they change and after the last call.
static void runSteps(Verdict* v, Exports* m, const StopStep* steps, size_t count, Companion* companion) {
    // Counted once, before the calls, as the unit of the expectations. companionRequests gives a
    // running total, so requestsPerWindow is the total up to that step and not the step's own
    // share: with 2 windows, a value of 1 means 2 requests so far.
    const int windows = companionTopLevelWindows(companion);
    for (size_t i = 0; i < count; ++i) {
        const int32_t result = call(m, steps[i].call);
        expect(v, result == steps[i].result, "call %u returned %d, expected %d", (unsigned)(i + 1), result, steps[i].result);
        if (steps[i].call == StopCallTerminate) expect(v, companionRuns(companion), "the companion ended with PlugInTerminate");
        if (!stopStepCountsRequests(steps, count, i)) continue;
        const int requests = companionRequests(companion);
        expect(v, requests == steps[i].requestsPerWindow * windows, "after call %u: %d stop requests, expected %d",
               (unsigned)(i + 1), requests, steps[i].requestsPerWindow * windows);
    }
}

// The companion is launched by the harness and not through the module, so it runs with windows and
// a block of its own while the module has none to stop. Counting its requests shows whether a stop
// picks up a companion that this load did not launch.
static void stopsBeforeAnyStart(Verdict* v, Exports* m) {
    Companion notOurs;
    prepareCompanion(&notOurs, "not-ours");
    if (expect(v, startCompanionDirectly(&notOurs, L"" PLUGIN_CLIENT_COMPANION, L"1 1"), "the companion did not come up")) {
        runSteps(v, m, kStopsBeforeAnyStart, sizeof kStopsBeforeAnyStart / sizeof kStopsBeforeAnyStart[0], &notOurs);
    }
    endWatchedCompanion(&notOurs);
}

// The registration is refused for want of a record, and the passive start must work all the same.
// The table's calls then run against that one companion, within one load.
static void stopsAroundTerminate(Verdict* v, Exports* m) {
    Companion companion;
    prepareCompanion(&companion, "terminate");
    expect(v, m->initialize(NULL, NULL) == 0, "the registration without a record was taken");
    if (expect(v, startedByModule(m, 0, &companion), "the companion did not come up")) {
        runSteps(v, m, kStopsAroundTerminate, sizeof kStopsAroundTerminate / sizeof kStopsAroundTerminate[0], &companion);
    }
    endWatchedCompanion(&companion);
}

// Three companions are started in one load, two servers by the active start and the client by the
// passive one. The active stop must reach the client: what counts is the order of the launches,
// not which kind of start made them. Both servers stay at 0 requests.
static void latestSuccessfulStart(Verdict* v, Exports* m) {
    Companion server, secondServer, client;
    prepareCompanion(&server, "latest-server");
    const int first = startedByModule(m, 1, &server);
    prepareCompanion(&secondServer, "latest-second-server");
    const int second = startedByModule(m, 1, &secondServer);
    // The client is prepared before the condition that may skip its start, because
    // endWatchedCompanion below gets the record in either case.
    prepareCompanion(&client, "latest-client");
    if (expect(v, first && second && startedByModule(m, 0, &client), "a companion did not come up")) {
        const int windows = companionTopLevelWindows(&client);
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        const int requests = companionRequests(&client);
        expect(v, requests == windows, "the latest companion had %d stop requests, expected %d", requests, windows);
        expect(v, companionRequests(&server) == 0, "the first server was asked");
        expect(v, companionRequests(&secondServer) == 0, "the second server was asked");
    }
    endWatchedCompanion(&server);
    endWatchedCompanion(&secondServer);
    endWatchedCompanion(&client);
}

// Only the server companion lies beside this copy of the module.
static int serverOnlyCopy(Exports* m) {
    // Both companions are copied and the client one is then deleted, which makes the passive start
    // fail in this copy while the active start still finds its server.
    wchar_t directory[MAX_PATH], file[MAX_PATH];
    if (!copyWithCompanions(L"arm64-server-only", L"Osvardi.dll", directory)) return 0;
    DeleteFileW(joinPath(file, directory, L"" PLUGIN_CLIENT_COMPANION));
    return loadModule(m, joinPath(file, directory, L"Osvardi.dll"));
}

static void failedStartKeepsTheEarlierCompanion(Verdict* v, Exports* m) {
    Companion server;
    prepareCompanion(&server, "kept-server");
    // The runner has loaded the built module into m. It gives way to the copy here, and the
    // runner's own unloadModule closes the copy afterwards.
    unloadModule(m);
    if (expect(v, serverOnlyCopy(m), "the copy did not load") &&
        expect(v, startedByModule(m, 1, &server), "the companion did not come up")) {
        BoxWatch watch;
        // The watcher has to run before the start: the failed start shows a modal box, and the
        // call does not return until that is closed.
        HANDLE watcher = startWatchingBoxes(&watch);
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
        const int32_t result = m->startPassive(&info);  // fails: its box is closed by the watcher
        stopWatchingBoxes(&watch, watcher);
        // The start returns 1 even when it launches nothing, so the box counted below is what
        // proves the failure.
        expect(v, result == 1, "the failed start returned %d", result);
        expect(v, watch.boxes == 1, "%d boxes", watch.boxes);
        const int windows = companionTopLevelWindows(&server);
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        const int requests = companionRequests(&server);
        expect(v, requests == windows, "the earlier companion had %d stop requests, expected %d", requests, windows);
    }
    endWatchedCompanion(&server);
}

// The companion launched last writes its own window into the shared block, so the module's stop
// finds a window there that belongs to a process it did not launch. It must then post to neither
// companion: the one named is not its own, and its own is not the one named.
static void anotherProcessesWindow(Verdict* v, Exports* m) {
    Companion ours, other;
    prepareCompanion(&ours, "peer-ours");
    const int oursUp = startedByModule(m, 1, &ours);
    // A second process takes over the block's content with its own window.
    prepareCompanion(&other, "peer-other");
    if (expect(v, oursUp && startCompanionDirectly(&other, L"" PLUGIN_CLIENT_COMPANION, L"1 1"), "a companion did not come up")) {
        // This makes sure of the setting; without it the two counts of 0 below would say nothing
        // about a foreign window.
        expect(v, controlWindow() == other.control, "the block does not name the other process's window");
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        expect(v, companionRequests(&other) == 0, "the other process was asked");
        expect(v, companionRequests(&ours) == 0, "our companion was asked past a block that is not its own");
    }
    endWatchedCompanion(&ours);
    endWatchedCompanion(&other);
}

// In the form waitUntil calls: a result other than 0 ends the wait.
static int companionEnded(void* context) { return !companionRuns((const Companion*)context); }

static void companionStopsOnTheRequest(Verdict* v, Exports* m) {
    Companion companion;
    prepareCompanion(&companion, "stops");
    // With these settings the companion ends on a stop request instead of staying to count more of
    // them, and that end is what the case waits for.
    setCompanionEnvironment(0, 0, 0);
    if (expect(v, startedByModule(m, 1, &companion), "the companion did not come up")) {
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        expect(v, waitUntil(companionEnded, &companion, 10000), "the companion did not end");
        // The companion writes the two message parameters into its report, which can still be read
        // after the process has ended.
        char parameters[32];
        expect(v, reportValue("stop-request-parameters", parameters, sizeof parameters) && lstrcmpA(parameters, "0 0") == 0,
               "the request is not WM_USER (0, 0)");
    }
    endWatchedCompanion(&companion);
}

// Both halves run in one load, because the passive stop acts once per load and a second start does
// not make it act again. The active stop at the end has no such limit, and shows that the second
// companion could have been reached throughout.
static void passiveStopActsOncePerLoad(Verdict* v, Exports* m) {
    Companion first, second;
    prepareCompanion(&first, "passive-first");
    setCompanionEnvironment(0, 0, 0);
    if (expect(v, startedByModule(m, 0, &first), "the first companion did not come up")) {
        expect(v, m->stopPassive() == 1, "the first passive stop did not return 1");
        expect(v, waitUntil(companionEnded, &first, 10000), "the first companion did not end");
    }
    prepareCompanion(&second, "passive-second");
    setCompanionEnvironment(0, 0, 0);
    if (expect(v, startedByModule(m, 0, &second), "the second companion did not come up")) {
        expect(v, m->stopPassive() == 0, "the second passive stop did not return 0");
        const int requests = companionRequests(&second);
        expect(v, requests == 0, "%d stop requests", requests);
        expect(v, companionRuns(&second), "the second companion ended");
        // The active stop still reaches the companion launched last.
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        expect(v, waitUntil(companionEnded, &second, 10000), "the active stop did not end it");
    }
    endWatchedCompanion(&first);
    endWatchedCompanion(&second);
}

// Its windows come once the first request has been served: the delay is only a ceiling.
static void thenOneRequestPerTopLevelWindow(Verdict* v, Exports* m, int active) {
    Companion companion;
    prepareCompanion(&companion, "before-first-window-kept");
    // The third value holds the windows back for up to 4000 ms, which gives the first stop time to
    // find none. The 1 in the middle keeps the companion alive through requests, so that they can
    // be counted.
    setCompanionEnvironment(0, 1, 4000);
    SetEnvironmentVariableA("OSVARDI_COMPANION_FIRST_WINDOW_AFTER_STOP", "1");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
    if (expect(v, (active ? m->startActive(&info) : m->startPassive(&info)) == 1, "the start did not return 1") &&
        expect(v, waitUntil(reportHas, (void*)"block", 5000), "no block")) {
        // The record is filled by hand from the report as soon as the block is published, while
        // the windows are still to come.
        companion.processId = reportNumber("pid");
        companion.control = companionControlWindow(companion.processId);
        expect(v, controlWindow() == companion.control && companion.control != NULL,
               "the block does not name its control window");
        expect(v, companionTopLevelWindows(&companion) == 0, "it has a top-level window already");
        (void)(active ? m->stopActive() : m->stopPassive());
        if (expect(v, waitUntil(reportHas, (void*)"windows", 10000), "no windows after the first request")) {
            const int windows = companionTopLevelWindows(&companion);
            expect(v, windows >= 1, "%d top-level windows", windows);
            // The second stop is the active one in both variants, since a second passive stop in
            // this load would post nothing.
            expect(v, m->stopActive() == 0, "the active stop did not return 0");
            const int requests = companionRequests(&companion);
            // The total includes the first request to the control window: with 2 top-level windows
            // it is 3.
            expect(v, requests == 1 + windows, "%d stop requests, expected %d", requests, 1 + windows);
        }
    }
    // A companion gets these settings from this process's environment, so they are put back before
    // a later case launches one.
    SetEnvironmentVariableA("OSVARDI_COMPANION_FIRST_WINDOW_AFTER_STOP", NULL);
    setCompanionEnvironment(0, 0, 0);
    endWatchedCompanion(&companion);
}

static void thenOneRequestPerTopLevelWindowActive(Verdict* v, Exports* m) { thenOneRequestPerTopLevelWindow(v, m, 1); }
static void thenOneRequestPerTopLevelWindowPassive(Verdict* v, Exports* m) { thenOneRequestPerTopLevelWindow(v, m, 0); }

// ---- two hosts at once ----

// The second host: this program again ("waiting-host <event>"), which loads the
// module beside it, registers with a window of its own, starts the server
// companion, and calls the active stop once the named event is set. Exit code
// 0 when every call answered as it should.
int runWaitingHost(const char* eventName) {
    Exports m;
    // The harness creates the event before it launches this process, so the name must exist by
    // now; a null handle ends the host with 1 before it has started a companion.
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, eventName);
    if (go == NULL || !loadModule(&m, NULL)) return 1;
    PlugInInfo info;
    memset(&info, 0, sizeof info);
    info.recordSize = sizeof info;
    const PlugInStartInfo start = startInfo(127, 0, 0, 2, 2, 2);
    if (m.initialize(harnessWindow(), &info) != 1 || m.startActive(&start) != 1) return 1;
    // A ceiling only: the harness sets the event, or ends this process.
    if (WaitForSingleObject(go, 50000) != WAIT_OBJECT_0) return 1;
    return m.stopActive() == 0 ? 0 : 1;
}

// Whether a line was caught that starts with start and ends with end.
static int hasLineLike(const char* start, const char* end) {
    char line[600];
    const int endLength = lstrlenA(end);
    for (int n = 0; debugOutputLine(start, n, line, sizeof line); ++n) {
        const int length = lstrlenA(line);
        // The length check keeps start and end from overlapping, and the pointer from falling
        // before the line: with 20 characters of start and 10 of end, a line of 29 is passed over.
        if (length >= lstrlenA(start) + endLength && lstrcmpA(line + length - endLength, end) == 0) return 1;
    }
    return 0;
}

// Both hosts' companions publish under the one name: the later one's window is
// then in the block. A stop posts only to a window of its own companion, so the
// first host's stop reaches neither companion, the second host's reaches its
// own, and once that one has ended the block names a window that is gone.
static void laterCompanionHoldsTheBlock(Verdict* v, Exports* m) {
    Companion ours, theirs;
    wchar_t program[MAX_PATH], commandLine[MAX_PATH + 64];
    char eventName[64];
    PROCESS_INFORMATION second;
    memset(&second, 0, sizeof second);
    // The runner's load had no trace, and the switch is read at load, so the module is loaded
    // again through loadTraced to make the stops' lines appear.
    unloadModule(m);
    formatString(eventName, sizeof eventName, "osvardi-two-hosts-%u", GetCurrentProcessId());
    // A manual-reset event, not yet set: once set it stays so, and the second SetEvent below
    // changes nothing. The process id in its name keeps two harnesses running at once apart.
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, eventName);
    prepareCompanion(&ours, "two-hosts-ours");
    const int oursUp = loadTraced(m) && startedByModule(m, 1, &ours);
    prepareCompanion(&theirs, "two-hosts-theirs");
    // The settings go from here to the second host and on to the companion it launches; ours has
    // been launched already and keeps its own.
    setCompanionEnvironment(0, 0, 0);  // its host's stop ends it
    GetModuleFileNameW(NULL, program, MAX_PATH);
    wsprintfW(commandLine, L"\"%s\" waiting-host ", program);
    // The event's name is widened and appended after the blank that ends the text above. The
    // command line is a writable array because CreateProcessW may change it.
    MultiByteToWideChar(CP_ACP, 0, eventName, -1, commandLine + lstrlenW(commandLine), 64);
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // Started after our companion was, which makes the second host's companion the later writer of
    // the block.
    const int secondStarted = CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &second);
    if (expect(v, oursUp, "our companion did not come up") && expect(v, secondStarted, "the second host did not start") &&
        expect(v, companionCameUp(&theirs), "the second host's companion did not come up") &&
        expect(v, controlWindow() == theirs.control, "the block does not name the second companion's window")) {
        char notOurs[64];
        // The end of the expected line names the process of the second host's companion, so a line
        // about some other window does not match.
        formatString(notOurs, sizeof notOurs, " of process %u%s", theirs.processId, OSVARDI_FOREIGN_BLOCK_END);
        debugOutputBegin();
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        debugOutputEnd();
        expect(v, hasLineLike(OSVARDI_FOREIGN_BLOCK_START, notOurs), "no line of the other window");
        expect(v, hasLineLike(OSVARDI_WALK_START, OSVARDI_NOTHING_POSTED_END), "no line of 0 requests");
        SetEvent(go);
        DWORD exitCode = 1;
        expect(v, WaitForSingleObject(second.hProcess, 20000) == WAIT_OBJECT_0 && GetExitCodeProcess(second.hProcess, &exitCode) &&
                      exitCode == 0,
               "the second host's stop did not answer 0 (exit code %u)", exitCode);
        expect(v, waitUntil(companionEnded, &theirs, 10000), "the second host's stop did not end its companion");
        debugOutputBegin();
        expect(v, m->stopActive() == 0, "the active stop did not return 0");
        debugOutputEnd();
        expect(v, hasLineLike(OSVARDI_GONE_BLOCK_START, OSVARDI_GONE_BLOCK_END), "no line of a window gone");
        expect(v, hasLineLike(OSVARDI_WALK_START, OSVARDI_NOTHING_POSTED_END), "no line of 0 requests");
        // Counted after both of this host's stops, so a single 0 covers the two.
        const int requests = companionRequests(&ours);
        expect(v, requests == 0, "our companion had %d stop requests", requests);
        expect(v, companionRuns(&ours), "our companion ended");
    }
    // For the paths that failed before the first SetEvent: the second host would otherwise wait on
    // and have to be ended by force.
    SetEvent(go);
    // The structure was zeroed, so a handle here means the second host was created. It gets ten
    // seconds to exit by itself before it is terminated.
    if (second.hProcess != NULL) {
        if (WaitForSingleObject(second.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(second.hProcess, 1);
        CloseHandle(second.hProcess);
        CloseHandle(second.hThread);
    }
    if (go != NULL) CloseHandle(go);
    endWatchedCompanion(&ours);
    endWatchedCompanion(&theirs);
}

typedef struct ScenarioCase {
    const char* name;  // the x86 test's
    // The module is loaded when run is called. A scenario may unload it and load another copy into
    // the same Exports, as the runner unloads what m holds afterwards.
    void (*run)(Verdict* v, Exports* m);
} ScenarioCase;

// The rows run in this order, each with a fresh load, so the passive stop's latch and the module's
// latest companion do not carry over from one to the next.
static const ScenarioCase kScenarioCases[] = {
    {"StopsBeforeAnyStartPostNothingAndStillSetTheLatch", stopsBeforeAnyStart},
    {"BothStopsLookForTheCompanionOfTheLatestSuccessfulStart", latestSuccessfulStart},
    {"FailedStartKeepsTheCompanionOfTheEarlierOne", failedStartKeepsTheEarlierCompanion},
    {"BlockNamingAnotherProcessesWindowGetsNothing", anotherProcessesWindow},
    {"TerminateChangesNothingForTheStops", stopsAroundTerminate},
    {"CompanionStopsOnTheRequest", companionStopsOnTheRequest},
    {"PassiveStopActsOncePerLoad", passiveStopActsOncePerLoad},
    {"ThenOneRequestPerTopLevelWindowOnceItHasThem.Active", thenOneRequestPerTopLevelWindowActive},
    {"ThenOneRequestPerTopLevelWindowOnceItHasThem.Passive", thenOneRequestPerTopLevelWindowPassive},
    {"WithTwoHostsTheLaterCompanionHoldsTheBlockAndOnlyItsHostReachesAnything", laterCompanionHoldsTheBlock},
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
    // The cases change the report's name, the companion's environment and the settings key, which
    // belong to the whole harness; these lines leave them in a common state for what runs next.
    useCompanionReport("companion-report");
    setCompanionEnvironment(0, 0, 0);
    resetSettingsKey(0);
}
