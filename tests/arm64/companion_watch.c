// A companion watched through its own report: started by the module or
// directly, its control window, the stop requests it has counted.
#include "companion.h"

#include <string.h>

// Walks the message-only windows of this class, each search resuming after the last hit; several
// companions may have one, so the owning process decides.
HWND companionControlWindow(DWORD processId) {
    for (HWND window = FindWindowExA(HWND_MESSAGE, NULL, "OsvardiStandInControl", NULL); window != NULL;
         window = FindWindowExA(HWND_MESSAGE, window, "OsvardiStandInControl", NULL)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId) return window;
    }
    return NULL;
}

// On a timeout processId stays 0 and endWatchedCompanion does nothing; a missing control window
// fails with processId already set.
int companionCameUp(Companion* c) {
    useCompanionReport(c->report);
    if (!waitUntil(reportHas, (void*)"windows", 20000)) return 0;
    c->processId = reportNumber("pid");
    c->control = companionControlWindow(c->processId);
    return c->control != NULL;
}

// Call before the start: an earlier report's "windows" line would end companionCameUp's wait too
// soon.
void prepareCompanion(Companion* c, const char* report) {
    memset(c, 0, sizeof *c);
    c->report = report;
    useCompanionReport(report);
    setCompanionEnvironment(0, 1, 0);
}

static int flushed(void* context) {
    const Companion* c = (const Companion*)context;
    return countLines("flush") >= c->flushes;
}

// Posted messages are taken in order, so the answer to WM_APP shows that stop requests posted
// earlier are counted. The third call, for example, waits for three "flush" lines. The result is
// the report's total; -1 means a failed post or no answer in 10 seconds.
int companionRequests(Companion* c) {
    useCompanionReport(c->report);
    ++c->flushes;
    if (!PostMessageA(c->control, WM_APP, 0, 0) || !waitUntil(flushed, c, 10000)) return -1;
    return countLines("stop-request ");
}

int companionRuns(const Companion* c) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, c->processId);
    // A wait of 0 only asks: WAIT_TIMEOUT means not ended. A process that cannot be opened counts
    // as not running.
    const int running = process != NULL && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (process != NULL) CloseHandle(process);
    return running;
}

void endWatchedCompanion(const Companion* c) {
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

int companionTopLevelWindows(const Companion* c) {
    DWORD walked[2] = {c->processId, 0};
    EnumWindows(countWindowOf, (LPARAM)walked);
    return (int)walked[1];
}

// A companion started by the harness, not by the module.
int startCompanionDirectly(Companion* c, const wchar_t* name, const wchar_t* arguments) {
    wchar_t program[MAX_PATH], commandLine[MAX_PATH + 32];
    binPath(program, MAX_PATH, name);
    // CreateProcessW may write into the command line, so it needs a writable array.
    wsprintfW(commandLine, L"\"%s\" %s", program, arguments);
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return companionCameUp(c);
}

// Needs prepareCompanion first. A start can return 1 with nothing launched, so the report decides.
int startedByModule(Exports* m, int active, Companion* c) {
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
    return (active ? m->startActive(&info) : m->startPassive(&info)) == 1 && companionCameUp(c);
}

DWORD handleCount(void) {
    DWORD count = 0;
    // Handle values are multiples of 4: this probes 4 to 0x3FFC, 4095 values.
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation((HANDLE)value, &flags) != 0;
    }
    return count;
}
