// The trace as a host vendor reads it: the harness runs itself as a child
// ("trace-child"), which makes a fixed series of calls, and collects the
// child's debug output as a debug-output viewer does, through the system's
// DBWIN buffer. (Wine's arm64 build cannot start a process under a debugger:
// the child fails in its start-up.) One line per event, each starting "Osvardi: "; none unless
// OSVARDI_TRACE=1 was set when the module was loaded.
#include <string.h>

#include "cases/trace_cases.h"
#include "companion.h"
#include "debug_output.h"
#include "support/import_replacement.h"

// The child: its addresses first, in a line of its own, then the calls.
int runTraceChild(void) {
    // The record and the buffer belong to the child, and so do their addresses, which the parent
    // cannot work out; it reads them from the child's own line. Being static, the record starts
    // zeroed, which gives the interfaceVersion 0x0 of the first expected line.
    static PlugInInfo record;
    static wchar_t wide[16];
    Exports m;
    // A failed load ends the child with 1, and collect passes that on as a failure.
    if (!loadModule(&m, NULL)) return 1;
    char line[128];
    // "0x" and the lower-case digits, as the trace writes addresses and handles.
    formatString(line, sizeof line, "harness: %p %p %p", (void*)harnessWindow(), (void*)&record, (void*)wide);
    OutputDebugStringA(line);
    // The size the module accepts, 56 bytes in the expected line.
    record.recordSize = sizeof record;
    m.initialize(harnessWindow(), &record);
    // This call has to fail: it leaves error code 4, which the lines of the following calls repeat
    // until PlugInTerminate brings it back to 0. Moving a call across either of the two changes
    // the expected lines.
    m.initialize(harnessWindow(), NULL);
    m.getErrorMsg(0xFFFFFFFFu);
    m.getErrorTextW(0x80000000u, wide, -1);
    // Nothing was started in this load, so the stop has no companion to look for and its three
    // lines stay free of window counts and process ids.
    m.stopActive();
    m.terminate();
    return 0;
}

// Lines in the order the calls write them; %1 the window, %2 the record, %3 the buffer.
static const char* const kTraceLines[] = {
    "Osvardi: PlugInInitialize: window %1, record %2 (recordSize 56, interfaceVersion 0x0)",
    "Osvardi: PlugInInitialize: result 1, error code 0",
    "Osvardi: PlugInInitialize: window %1, record 0x0 (not readable)",
    "Osvardi: PlugInInitialize: result 0, error code 4",
    "Osvardi: PlugInGetErrorMsg: code 4294967295",
    "Osvardi: PlugInGetErrorMsg: result 1, error code 4",
    "Osvardi: PlugInGetErrorTextW: code 2147483648, buffer %3, capacity -1",
    "Osvardi: PlugInGetErrorTextW: result 6, error code 4",
    "Osvardi: PlugInStopActive: called",
    "Osvardi: PlugInStopActive: no companion launched in this load: nothing to stop",
    "Osvardi: PlugInStopActive: result 0, error code 4",
    "Osvardi: PlugInTerminate: called",
    "Osvardi: PlugInTerminate: result 1, error code 0",
};

// Shared by collect, which empties and fills it, and by word and the trace readers, which scan it.
// It holds the child's own line of addresses besides the module's lines.
static char g_output[16384];  // the debuggee's lines, each ended by '\n'

// Runs the child with the trace switched on or off; collects its debug output.
static int collect(int traceOn) {
    wchar_t program[MAX_PATH], commandLine[MAX_PATH + 16];
    // The child is this same program, told apart by the argument "trace-child"; the path is quoted
    // because it may contain blanks.
    GetModuleFileNameW(NULL, program, MAX_PATH);
    wsprintfW(commandLine, L"\"%s\" trace-child", program);
    g_output[0] = 0;
    // The viewer's side of the buffer: the writer waits for "buffer ready",
    // writes its process id and its text, and signals "data ready".
    HANDLE bufferReady = CreateEventA(NULL, FALSE, TRUE, "DBWIN_BUFFER_READY");
    HANDLE dataReady = CreateEventA(NULL, FALSE, FALSE, "DBWIN_DATA_READY");
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, "DBWIN_BUFFER");
    // The view begins with the writer's process id in four bytes, and the text follows, ended by a
    // zero.
    const uint8_t* buffer = mapping != NULL ? (const uint8_t*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096) : NULL;
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // The child copies the environment when it is created, so the switch must be set before
    // CreateProcessW and can be cleared right after it.
    SetEnvironmentVariableA("OSVARDI_TRACE", traceOn ? "1" : NULL);
    // The child is launched only with the whole buffer in place; if one of the three objects could
    // not be made, exitCode keeps its 1 and the function returns 0.
    const BOOL started = buffer != NULL && bufferReady != NULL && dataReady != NULL &&
                         CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    DWORD exitCode = 1;
    if (started) {
        size_t used = 0;
        int ended = 0;
        // The unsigned difference stays right when the tick count wraps round: from 0xFFFFFFF0 to
        // 0x10 is 32 ms.
        const DWORD start = GetTickCount();
        // Until the child has ended and its last text is taken; a minute at most.
        while (GetTickCount() - start < 60000) {
            // The data event comes first because the wait reports the lowest index that is set, so
            // a text that is waiting is taken before the child's end is noticed.
            const HANDLE waits[2] = {dataReady, process.hProcess};
            // A process that has ended stays signalled, so it is left out of the wait from then
            // on. What may still come gets 200 ms; the timeout then leaves the loop through the
            // break below.
            const DWORD woke = WaitForMultipleObjects(ended ? 1 : 2, waits, FALSE, ended ? 200 : 60000);
            if (woke == WAIT_OBJECT_0 + 1) {
                ended = 1;
                continue;
            }
            if (woke != WAIT_OBJECT_0) break;
            DWORD writer;
            memcpy(&writer, buffer, sizeof writer);
            const char* text = (const char*)buffer + sizeof writer;
            const size_t length = strlen(text);
            // Other processes write to the same buffer, and their texts are dropped by the id. The
            // 2 leaves room for the newline and the closing zero; a text that does not fit is left
            // out whole.
            if (writer == process.dwProcessId && used + length + 2 < sizeof g_output) {
                memcpy(g_output + used, text, length);
                used += length;
                while (used > 0 && g_output[used - 1] == '\n') --used;
                // Newlines at the end are stripped first, so a text ends with exactly one whether
                // or not the writer supplied it. An empty text therefore adds no blank line.
                g_output[used++] = '\n';
                g_output[used] = 0;
            }
            // Set for the dropped texts too: their writers wait for the buffer just like the
            // child, and the next text cannot come before this.
            SetEvent(bufferReady);
        }
        // A child that is still running after the minute has the exit code STILL_ACTIVE, which is
        // not 0, so a hang counts as a failure.
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (buffer != NULL) UnmapViewOfFile(buffer);
    if (mapping != NULL) CloseHandle(mapping);
    if (dataReady != NULL) CloseHandle(dataReady);
    if (bufferReady != NULL) CloseHandle(bufferReady);
    return exitCode == 0;
}

// The n-th blank-separated word of the harness's own line.
static void word(int n, char* out) {
    // Finds the child's line of addresses and copies word n of it, counted from 1. With "harness:
    // 0x1a 0x2b 0x3c" and n = 2, the scan skips the 9 characters of the prefix, passes "0x1a" and
    // its blank, and copies "0x2b". Without such a line, or with too few words on it, out becomes
    // empty.
    const char* p = g_output;
    while (*p != 0 && !startsWith(p, "harness: ")) ++p;
    p += *p != 0 ? 9 : 0;
    for (int i = 1; i < n && *p != 0; ++i) {
        while (*p != 0 && *p != ' ' && *p != '\n') ++p;
        // A newline is not stepped over, so the search for a further word stays on this line.
        if (*p == ' ') ++p;
    }
    int length = 0;
    while (p[length] != 0 && p[length] != ' ' && p[length] != '\n' && length < 23) out[length] = p[length], ++length;
    // At most 23 characters are copied before this zero, so out needs room for 24.
    out[length] = 0;
}

// Replaces %1, %2 and %3 by the child's window, record and buffer; a percent sign before something
// else is copied as it stands. out must hold the pattern with up to 23 characters for each
// placeholder.
static void expand(const char* pattern, char* out) {
    for (; *pattern != 0; ++pattern) {
        if (pattern[0] == '%' && pattern[1] >= '1' && pattern[1] <= '3') {
            word(pattern[1] - '0', out);
            out += lstrlenA(out);
            // Skips the digit; the loop's own step skips the percent sign or the plain character.
            ++pattern;
        } else {
            *out++ = *pattern;
        }
    }
    *out = 0;
}

// The trace's lines in order: each must be the next line that starts "Osvardi: ".
static const char* nextTraceLine(const char* from, char* line, size_t capacity) {
    // The beginning is tested at the start of a line and not in the middle of one, because the
    // loop moves on past a newline. This is how the child's "harness: " line and other output are
    // passed over.
    while (*from != 0 && !startsWith(from, "Osvardi: ")) {
        while (*from != 0 && *from != '\n') ++from;
        if (*from == '\n') ++from;
    }
    size_t length = 0;
    while (from[length] != 0 && from[length] != '\n' && length + 1 < capacity) line[length] = from[length], ++length;
    // With no trace line left this makes line empty, which the callers take as the end of the
    // trace.
    line[length] = 0;
    from += length;
    // Returns the place after the newline, from which the next call goes on. When a line was cut
    // at the capacity, that is the rest of the same line, which the next call passes over unless
    // it starts like a trace line itself.
    return *from == '\n' ? from + 1 : from;
}

static void runTraceTableCases(void);

void runTraceCases(void) {
    {
        // The child makes the same calls without the switch. Its own line of addresses is still
        // caught, so the check looks for a line of the module and not for an empty output.
        Verdict v = {0};
        if (expect(&v, collect(0), "the debuggee failed")) {
            char line[512];
            nextTraceLine(g_output, line, sizeof line);
            expect(&v, line[0] == 0, "a line with the trace off: %s", line);
        }
        finishCase("Trace", "OffUnlessSwitchedOnAtLoad", &v);
    }
    // One run of the child serves the whole table: at moves on by one trace line per row, so a
    // line too many or too few makes the rows after it fail as well.
    const int collected = collect(1);
    const char* at = g_output;
    for (size_t i = 0; i < sizeof kTraceLines / sizeof kTraceLines[0]; ++i) {
        Verdict v = {0};
        char wanted[512], got[512], name[16];
        wsprintfA(name, "Line%02u", (unsigned)(i + 1));
        // When the child failed, each row says so instead of comparing against half an output.
        if (expect(&v, collected, "the debuggee failed")) {
            expand(kTraceLines[i], wanted);
            at = nextTraceLine(at, got, sizeof got);
            expect(&v, lstrcmpA(got, wanted) == 0, "[%s], expected [%s]", got, wanted);
        }
        finishCase("Trace", name, &v);
    }
    {
        Verdict v = {0};
        char line[512];
        // at now stands behind the last expected line; a further trace line found from there is
        // one too many.
        nextTraceLine(at, line, sizeof line);
        expect(&v, collected && line[0] == 0, "a line more: %s", line);
        finishCase("Trace", "NothingAfterTheLastCall", &v);
    }
    runTraceTableCases();
}

// ---- the trace tables, caught in this process as the module writes them ----

// What only the run knows, as text, for the tables' placeholders.
typedef struct Known {
    // A field that a case does not fill stays empty, since the cases start from {0}, so it must be
    // set before the lines that mention it are compared. The 24 characters hold an address in
    // full: "0x", 16 digits and the closing zero make 19.
    char window[24], record[24], startRecord[24], narrowBuffer[24], wideBuffer[24], process[16], directory[MAX_PATH],
        windows[16];
} Known;

static TraceValues valuesOf(const Known* k) {
    // The values point into k and are not copies, so k must outlive them; the callers keep both in
    // one scope or pass k down from their own.
    const TraceValues values = {k->window,     k->record,  k->startRecord, k->narrowBuffer,
                                k->wideBuffer, k->process, k->directory,   k->windows};
    return values;
}

// Whether the lines caught are exactly these, in order.
static int linesAre(Verdict* v, const char* const* patterns, size_t count, const Known* known) {
    // Compares line by line and stops at the first difference, since one line too many would make
    // the later ones differ too. The count is checked last, so extra lines at the end are reported
    // as well.
    const TraceValues values = valuesOf(known);
    const int caught = debugOutputCount("");
    for (size_t i = 0; i < count; ++i) {
        char wanted[600], got[600];
        expandTraceLine(wanted, sizeof wanted, patterns[i], &values);
        // Fewer lines than expected leave got empty, and the message then shows which line did not
        // come.
        if (!debugOutputLine("", (int)i, got, sizeof got)) got[0] = 0;
        if (!expect(v, lstrcmpA(got, wanted) == 0, "line %u [%s], expected [%s]", (unsigned)(i + 1), got, wanted)) return 0;
    }
    return expect(v, caught == (int)count, "%d lines, expected %u", caught, (unsigned)count);
}

// Whether this line was caught, whole.
static int hasLine(const char* pattern, const Known* known) {
    const TraceValues values = valuesOf(known);
    char wanted[600], got[600];
    expandTraceLine(wanted, sizeof wanted, pattern, &values);
    // The wanted text serves as the beginning to search for, so the loop can also meet longer
    // lines; the full comparison passes those over and tries the next. Order and number of the
    // lines do not matter here, unlike in linesAre.
    for (int n = 0; debugOutputLine(wanted, n, got, sizeof got); ++n) {
        if (lstrcmpA(got, wanted) == 0) return 1;
    }
    return 0;
}

static void address(char* out, const void* value) { formatString(out, 24, "%p", value); }

// The module loaded with OSVARDI_TRACE set to value (NULL: unset) at its load.
static int loadWithTrace(Exports* m, const char* value) {
    // With NULL the variable is removed. It is cleared after the load, so that the companions and
    // later loads do not see a switch meant for this one.
    SetEnvironmentVariableA("OSVARDI_TRACE", value);
    const int loaded = loadModule(m, NULL);
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    return loaded;
}

// A copy of the module with no companion beside it, in the lonely directory; loaded traced.
static int lonelyTracedCopy(Exports* m) {
    wchar_t built[MAX_PATH];
    const wchar_t* const directory = L"" OSVARDI_TRACE_LONELY_DIRECTORY;
    // The results of creating the directories are not looked at, since they may be there from an
    // earlier run; whether the copy succeeds decides.
    CreateDirectoryW(L"D:\\Traced", NULL);
    CreateDirectoryW(directory, NULL);
    // A server companion left there would make the start succeed, and the cases need it to fail.
    DeleteFileW(L"" OSVARDI_TRACE_LONELY_DIRECTORY "\\" PLUGIN_SERVER_COMPANION);
    if (!CopyFileW(binPath(built, MAX_PATH, L"Osvardi.dll"), L"" OSVARDI_TRACE_LONELY_DIRECTORY "\\Osvardi.dll", FALSE)) return 0;
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    const int loaded = loadModule(m, L"" OSVARDI_TRACE_LONELY_DIRECTORY "\\Osvardi.dll");
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    return loaded;
}

static void silentUnlessSwitchedOnAtLoad(Verdict* v) {
    // Unset, "0" and a word: the trace must stay off for values other than the "1" that switches
    // it on in the other cases.
    static const char* const kValues[] = {NULL, "0", "yes"};
    for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
        Exports m;
        Companion companion;
        char report[16];
        formatString(report, sizeof report, "silent-%u", (unsigned)i);
        prepareCompanion(&companion, report);
        if (expect(v, loadWithTrace(&m, kValues[i]), "the module did not load")) {
            debugOutputBegin();
            // The variable is set while the module is already loaded, so a module that read it at
            // each call would write lines here and fail the case.
            SetEnvironmentVariableA("OSVARDI_TRACE", "1");  // too late: read at load only
            PlugInInfo record;
            memset(&record, 0, sizeof record);
            expect(v, m.initialize(NULL, &record) == 0, "an empty record was taken");
            expect(v, m.stopActive() == 0, "the stop did not return 0");
            // A failed call is silent too: the settings key is not there to open.
            resetSettingsKey(0);
            expect(v, startedByModule(&m, 1, &companion), "the companion did not come up");
            debugOutputEnd();
            SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
            // Only lines that begin like the trace's are counted, so other debug output of this
            // process does not matter.
            const int lines = debugOutputCount("Osvardi: ");
            expect(v, lines == 0, "%d lines with OSVARDI_TRACE=%s", lines, kValues[i] != NULL ? kValues[i] : "(unset)");
        }
        endWatchedCompanion(&companion);
        unloadModule(&m);
    }
}

static void refusedRegistration(Verdict* v) {
    Exports m;
    Known known = {0};
    PlugInInfo record;
    memset(&record, 0, sizeof record);
    // 40 bytes are fewer than the record's 56, so the registration is refused, and the trace has
    // to show the size and version as the host gave them. The second call, without a record,
    // follows in the same capture.
    record.recordSize = 40;
    record.interfaceVersion = 0x00020000;
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load")) {
        debugOutputBegin();
        expect(v, m.initialize(harnessWindow(), &record) == 0, "a record of 40 bytes was taken");
        expect(v, m.initialize(harnessWindow(), NULL) == 0, "no record was taken");
        debugOutputEnd();
        address(known.window, harnessWindow());
        address(known.record, &record);
        linesAre(v, OSVARDI_TRACE_LINES(kRefusedRegistrationLines), &known);
    }
    unloadModule(&m);
}

// The faulty host: it changes its records from its debug-output handler, as
// the call's first line is written.
typedef struct ChangingHost {
    PlugInInfo record;
    PlugInStartInfo info;
} ChangingHost;

// Runs inside the module's own call, at the moment its entry line is written, so the record
// changes between the module's first look at it and its later steps. A module that read the host's
// memory twice would trace one set of values and act on another.
static void changeRecords(const char* line, void* context) {
    ChangingHost* host = (ChangingHost*)context;
    if (startsWith(line, OSVARDI_TRACE_INITIALIZE_ENTRY)) host->record.recordSize = 40;  // too small, were it read again
    if (startsWith(line, OSVARDI_TRACE_START_PASSIVE_ENTRY)) host->info = startInfo(127, 0, 0, 1, 0x1F, 7);
}

static void changedRecordsDuringTheCalls(Verdict* v) {
    static ChangingHost host;
    Exports m;
    Known known = {0};
    Companion companion;
    memset(&host, 0, sizeof host);
    host.record.recordSize = sizeof host.record;
    host.info = startInfo(192, 0, 2, 10, 0xE0010203u, 5000);
    prepareCompanion(&companion, "changed-record");
    resetSettingsKey(1);
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load")) {
        debugOutputBegin();
        // The handler is put in place after the capture has begun and before the first call, so
        // that it sees the entry lines of both calls.
        debugOutputOnLine(changeRecords, &host);
        // The record's size is 40 by the time the call goes on, which alone would be refused; a
        // result of 1 shows that the size read at the start was used.
        expect(v, m.initialize(harnessWindow(), &host.record) == 1, "the record was not taken");
        expect(v, host.record.moduleValue1 == 0xFFFFFFFFu, "not answered as the line says");
        // The module writes its answer into the record but must leave the host's field as the
        // handler set it; 56 here would mean that a whole copy was written back.
        expect(v, host.record.recordSize == 40, "the host's own field was written back");
        const int startedOk = m.startPassive(&host.info) == 1;
        debugOutputEnd();
        address(known.window, harnessWindow());
        address(known.record, &host.record);
        address(known.startRecord, &host.info);
        expect(v, hasLine(kChangedRecordLines[0], &known) && hasLine(kChangedRecordLines[1], &known),
               "the registration's lines are not the record as it was");
        expect(v, hasLine(kChangedRecordLines[2], &known), "the start's line is not the record as it was");
        if (expect(v, startedOk && companionCameUp(&companion), "the companion did not come up")) {
            char got[600], wanted[600], directory[MAX_PATH];
            WideCharToMultiByte(CP_ACP, 0, binDirectory(), -1, directory, sizeof directory, NULL, NULL);
            // The fifth value of the start appears in hexadecimal without a prefix and the sixth
            // in decimal: 0xE0010203 and 5000 become "e0010203 5000".
            formatString(wanted, sizeof wanted, "\"%s%s\" e0010203 5000", directory, PLUGIN_CLIENT_COMPANION);
            reportValue("command-line", got, sizeof got);
            expect(v, lstrcmpA(got, wanted) == 0, "command line [%s], expected [%s]", got, wanted);
            HKEY key = NULL;
            char value[32];
            DWORD size = sizeof value, type = 0;
            // The start stores the address as text under the settings key, which
            // resetSettingsKey(1) has made ready above.
            const int read = RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS &&
                             RegQueryValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, NULL, &type, (BYTE*)value, &size) == ERROR_SUCCESS;
            if (key != NULL) RegCloseKey(key);
            expect(v, read && type == REG_SZ && size == 11 && equalBytes(value, "192.0.2.10", 11), "HostIP is not 192.0.2.10");
        }
    }
    endWatchedCompanion(&companion);
    unloadModule(&m);
}

static void hostChosenNumbersAtTheirExtremes(Verdict* v) {
    static PlugInInfo record;
    static char text[4];
    static wchar_t wide[4];
    Exports m;
    Known known = {0};
    Companion companion;
    prepareCompanion(&companion, "extremes");
    resetSettingsKey(1);
    memset(&record, 0, sizeof record);
    // The largest sizes and codes the fields hold. The registration must be refused and still be
    // traced with the full numbers, neither cut nor turned negative.
    record.recordSize = 0xFFFFFFFFu;
    record.interfaceVersion = 0xFFFFFFFFu;
    const PlugInStartInfo info = startInfo(255, 255, 255, 255, 0xFFFFFFFFu, 65535);
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load")) {
        debugOutputBegin();
        expect(v, m.initialize(harnessWindow(), &record) == 0, "the record was taken");
        expect(v, m.getErrorMsg(0xFFFFFFFFu) == 1, "PlugInGetErrorMsg did not return 1");
        // 0x80000000 as an int32_t is the lowest negative capacity, and the wide call gets -1;
        // both must still return a length above 0.
        expect(v, m.getErrorTextA(0xFFFFFFFFu, text, (int32_t)0x80000000u) > 0, "no narrow text");
        expect(v, m.getErrorTextW(0x80000000u, wide, -1) > 0, "no wide text");
        expect(v, m.startActive(&info) == 1 && companionCameUp(&companion), "the companion did not come up");
        debugOutputEnd();
        address(known.window, harnessWindow());
        address(known.record, &record);
        address(known.narrowBuffer, text);
        address(known.wideBuffer, wide);
        address(known.startRecord, &info);
        const TraceValues values = valuesOf(&known);
        // The lines are looked for one by one, because the start that succeeds writes others
        // between them. The expansion in the loop is there for the message; hasLine makes its own.
        for (size_t i = 0; i < sizeof kExtremesLines / sizeof kExtremesLines[0]; ++i) {
            char wanted[600];
            expandTraceLine(wanted, sizeof wanted, kExtremesLines[i], &values);
            expect(v, hasLine(kExtremesLines[i], &known), "no line [%s]", wanted);
        }
    }
    endWatchedCompanion(&companion);
    unloadModule(&m);
}

static void missingCompanion(Verdict* v) {
    Exports m;
    Known known = {0};
    const PlugInStartInfo info = startInfo(192, 0, 2, 10, 0xE0010203u, 5000);
    if (expect(v, lonelyTracedCopy(&m), "the copy did not load")) {
        debugOutputBegin();
        // The start returns 1 although there is nothing beside the copy to launch, so the trace is
        // what tells the host about the failure. No watcher stands by here, and a modal box would
        // hold up the call.
        expect(v, m.startActive(&info) == 1, "the start did not return 1");
        debugOutputEnd();
        address(known.startRecord, &info);
        linesAre(v, OSVARDI_TRACE_LINES(kMissingCompanionLines), &known);
    }
    unloadModule(&m);
}

static int ended(void* context) { return !companionRuns((const Companion*)context); }

static void successfulSession(Verdict* v) {
    static PlugInInfo record;
    Exports m;
    Known known = {0};
    Companion companion;
    prepareCompanion(&companion, "traced-session");
    // Without the settings key the start cannot open it, and the session has to go on and succeed
    // all the same; the key is made again at the end for the rows that follow.
    resetSettingsKey(0);
    memset(&record, 0, sizeof record);
    record.recordSize = sizeof record;
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load")) {
        debugOutputBegin();
        expect(v, m.initialize(harnessWindow(), &record) == 1, "the record was not taken");
        if (expect(v, m.startActive(&info) == 1 && companionCameUp(&companion), "the companion did not come up")) {
            // Wine gives a process with a window a second one of its own.
            const int windows = companionTopLevelWindows(&companion);
            expect(v, windows >= 2, "%d top-level windows", windows);
            expect(v, m.stopActive() == 0, "the active stop did not return 0");
            const int requests = companionRequests(&companion);
            expect(v, requests == windows, "%d stop requests, expected %d", requests, windows);
            // Ended in the middle of the capture, so that the passive stop below runs while the
            // module still remembers a companion whose process has gone.
            endWatchedCompanion(&companion);
            expect(v, waitUntil(ended, &companion, 5000), "the companion did not end");
            expect(v, m.stopPassive() == 1, "the first passive stop did not return 1");  // the companion and its windows are gone
            expect(v, m.stopPassive() == 0, "the second passive stop did not return 0");
            expect(v, m.terminate() == 1, "PlugInTerminate did not return 1");
            expect(v, m.showCredits() == 1, "PlugInShowCredits did not return 1");
            debugOutputEnd();
            address(known.window, harnessWindow());
            address(known.record, &record);
            address(known.startRecord, &info);
            WideCharToMultiByte(CP_ACP, 0, binDirectory(), -1, known.directory, sizeof known.directory, NULL, NULL);
            formatString(known.process, sizeof known.process, "%u", companion.processId);
            // The window count was taken while the companion still ran; by now there would be none
            // to count.
            formatString(known.windows, sizeof known.windows, "%d", windows);
            linesAre(v, OSVARDI_TRACE_LINES(kSessionLines), &known);
        }
        // For the path on which the companion did not come up; on the other one the capture has
        // already ended above, before the lines were compared.
        debugOutputEnd();
    }
    endWatchedCompanion(&companion);
    unloadModule(&m);
    resetSettingsKey(1);
}

static void stopWithNoCompanionLaunched(Verdict* v) {
    Exports m;
    Known known = {0};
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load")) {
        debugOutputBegin();
        expect(v, m.stopActive() == 0, "the active stop did not return 0");
        // With no companion launched the first passive stop still returns 1, as it does with one.
        expect(v, m.stopPassive() == 1, "the passive stop did not return 1");
        debugOutputEnd();
        linesAre(v, OSVARDI_TRACE_LINES(kNoCompanionStopLines), &known);
    }
    unloadModule(&m);
}

// What Windows answers when the receiving thread's queue holds its 10,000
// posted messages; Wine sets no such limit (20,000 were posted in one queue).
static BOOL WINAPI postMessageToAFullQueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)window, (void)message, (void)wParam, (void)lParam;
    // ERROR_NOT_ENOUGH_QUOTA is 1816, the number the traced line must name. Setting it matters as
    // much as returning FALSE, since the module can learn the reason for a failed post only from
    // there.
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
}

static int lineHas(const char* line, const char* part) {
    for (; *line != 0; ++line) {
        if (startsWith(line, part)) return 1;
    }
    return 0;
}

static void walkCountsWindowsAndPostedRequests(Verdict* v) {
    Exports m;
    Known known = {0};
    Companion companion;
    prepareCompanion(&companion, "traced-two-windows");
    setCompanionEnvironment(1, 1, 0);  // two windows of its own at least
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load") &&
        expect(v, startedByModule(&m, 1, &companion), "the companion did not come up")) {
        // Counted before the stop and used for three comparisons: the number in the trace, the
        // requests the companion received and, later, the posts that failed.
        const int windows = companionTopLevelWindows(&companion);
        expect(v, windows >= 2, "%d top-level windows", windows);
        debugOutputBegin();
        expect(v, m.stopActive() == 0, "the active stop did not return 0");
        debugOutputEnd();
        formatString(known.process, sizeof known.process, "%u", companion.processId);
        formatString(known.windows, sizeof known.windows, "%d", windows);
        expect(v, hasLine(OSVARDI_TRACE_WALK_LINE, &known), "no line of %d windows and requests", windows);
        const int requests = companionRequests(&companion);
        expect(v, requests == windows, "%d stop requests, expected %d", requests, windows);

        // The walk again while every post fails as one to a full queue does.
        ReplacedImport fullQueue = {0};
        // Replaces the import of this one module, so PostMessageA in the harness itself goes on
        // working.
        if (expect(v, replaceImport(&fullQueue, m.handle, "PostMessageA", (void*)postMessageToAFullQueue),
                   "the module does not import PostMessageA")) {
            debugOutputBegin();
            expect(v, m.stopActive() == 0, "the active stop did not return 0 with a full queue");
            debugOutputEnd();
            // Put back before the results are looked at, so the failing post lasts for that one
            // stop.
            restoreImport(&fullQueue);
            char first[600];
            const int failed = debugOutputCount(OSVARDI_TRACE_REQUEST_NOT_POSTED_ENTRY);
            // The first line stands for the others: their number is checked below, and its text is
            // searched for the error.
            if (!debugOutputLine(OSVARDI_TRACE_REQUEST_NOT_POSTED_ENTRY, 0, first, sizeof first)) first[0] = 0;
            expect(v, failed == windows, "%d lines of a request not posted, expected %d", failed, windows);
            expect(v, lineHas(first, OSVARDI_TRACE_REQUEST_NOT_POSTED), "[%s] names no error 1816", first);
            expect(v, hasLine(OSVARDI_TRACE_WALK_NONE_POSTED_LINE, &known), "no line of %d windows and none posted",
                   windows);
            const int after = companionRequests(&companion);
            // The count is a running total. With 3 windows the first walk brought it to 3, and the
            // second, whose posts failed, must leave it at 3.
            expect(v, after == windows, "%d stop requests after the full queue's walk, expected %d", after, windows);
        }
        // Repeated for the path on which replaceImport failed, so it has to accept a record that
        // was not filled or has been restored already.
        restoreImport(&fullQueue);
    }
    endWatchedCompanion(&companion);
    unloadModule(&m);
}

static int blockNamesItsControlWindow(void* context) {
    const Companion* c = (const Companion*)context;
    DWORD owner = 0;
    const HWND control = controlWindow();
    // The block can hold the handle of a window that is gone, for which GetWindowThreadProcessId
    // returns 0; comparing the owner then rules out a window left by an earlier companion.
    return control != NULL && GetWindowThreadProcessId(control, &owner) != 0 && owner == c->processId;
}

static void stopBeforeTheFirstTopLevelWindow(Verdict* v) {
    Exports m;
    Known known = {0};
    Companion companion;
    prepareCompanion(&companion, "traced-before-first-window");
    // No top-level window appears for 4000 ms, and the companion ends on the first request it
    // gets, which may come through the control window.
    setCompanionEnvironment(0, 0, 4000);
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load") &&
        expect(v, m.startPassive(&info) == 1, "the start did not return 1") &&
        expect(v, waitUntil(reportHas, (void*)"block", 5000), "no block")) {
        companion.processId = reportNumber("pid");
        // The process id must be set before this wait, as blockNamesItsControlWindow compares the
        // window's owner with it.
        expect(v, waitUntil(blockNamesItsControlWindow, &companion, 5000), "the block does not name its control window");
        expect(v, companionTopLevelWindows(&companion) == 0, "it has a top-level window already");
        debugOutputBegin();
        expect(v, m.stopPassive() == 1, "the passive stop did not return 1");
        debugOutputEnd();
        int endedItself = 0;
        // The companion has 2000 ms to end by itself; endedItself tells that apart from being
        // ended by the harness, so it proves that the request arrived.
        endCompanion(companion.processId, 2000, &endedItself);
        expect(v, endedItself, "the companion did not end on the request");
        formatString(known.process, sizeof known.process, "%u", companion.processId);
        linesAre(v, OSVARDI_TRACE_LINES(kBeforeFirstWindowLines), &known);
    }
    endWatchedCompanion(&companion);
    unloadModule(&m);
    setCompanionEnvironment(0, 0, 0);
}

// A host thread's hook that refuses every window, so a box cannot be created.
static LRESULT CALLBACK refuseWindows(int code, WPARAM wParam, LPARAM lParam) {
    // For HCBT_CREATEWND a result other than 0 makes the system refuse the window. Other
    // notifications are passed on.
    return code == HCBT_CREATEWND ? 1 : CallNextHookEx(NULL, code, wParam, lParam);
}

static void boxThatCannotBeShown(Verdict* v) {
    Exports m;
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    if (expect(v, lonelyTracedCopy(&m), "the copy did not load")) {
        // The hook covers this thread alone, the one that makes the start, so the companions and
        // the harness's other threads can still create windows.
        HHOOK hook = SetWindowsHookExA(WH_CBT, refuseWindows, NULL, GetCurrentThreadId());
        if (expect(v, hook != NULL, "no hook: %u", GetLastError())) {
            debugOutputBegin();
            // No watcher is needed: the box cannot be created, so the call returns at once instead
            // of waiting for it to be closed.
            const int32_t result = m.startPassive(&info);
            debugOutputEnd();
            // Removed straight after the call, since with the hook in place this thread cannot
            // create a window.
            UnhookWindowsHookEx(hook);
            expect(v, result == 1, "the start returned %d", result);
            expect(v, debugOutputCount(OSVARDI_TRACE_BOX_LINE) == 1, "no line of the box's text");
            // Wine's code here is 1400 (no such window); Windows documents none.
            expect(v, debugOutputCount(OSVARDI_TRACE_BOX_NOT_SHOWN) == 1, "no line of the box not shown");
        }
    }
    unloadModule(&m);
}

// What TlsSetValue answers for a slot that is not allocated, for instance one
// a host has freed.
static BOOL WINAPI setValueOfAFreedSlot(DWORD slot, void* value) {
    (void)slot, (void)value;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Entering worked and leaving does not: the slot was freed in between.
static BOOL WINAPI setValueUntilTheSlotIsFreed(DWORD slot, void* value) {
    // A value other than null is taken as entering and passed to the real TlsSetValue; null is
    // taken as leaving and fails. The harness's own TlsSetValue is not the replaced import, so
    // this does not call itself.
    return value != NULL ? TlsSetValue(slot, value) : setValueOfAFreedSlot(slot, value);
}

// One PlugInGetLastError call with the module's TlsSetValue replaced: its lines are these.
static void contextLines(Verdict* v, void* setValue, const char* const* lines, size_t count) {
    Exports m;
    Known known = {0};
    ReplacedImport freedSlot = {0};
    // The replacement comes after the load, so the load itself runs with the real TlsSetValue and
    // the capture holds the lines of one call.
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load") &&
        expect(v, replaceImport(&freedSlot, m.handle, "TlsSetValue", setValue), "the module does not import TlsSetValue")) {
        debugOutputBegin();
        const int32_t code = m.getLastError();
        debugOutputEnd();
        restoreImport(&freedSlot);
        // The call must still answer 0, the code of a fresh load: failing to enter or leave the
        // context is told in the trace and not in the result.
        expect(v, code == 0, "PlugInGetLastError returned %d", code);
        linesAre(v, lines, count, &known);
    }
    restoreImport(&freedSlot);
    unloadModule(&m);
}

static void contextThatCannotBeEntered(Verdict* v) {
    contextLines(v, (void*)setValueOfAFreedSlot, OSVARDI_TRACE_LINES(kContextNotEnteredLines));
}

static void contextThatCannotBeLeft(Verdict* v) {
    contextLines(v, (void*)setValueUntilTheSlotIsFreed, OSVARDI_TRACE_LINES(kContextNotLeftLines));
}

// Outside its context the module has no directory to look in, no name for its
// box and no string table: the start launches nothing and its box has no
// caption, and a text asked for is empty.
static void startOutsideTheContext(Verdict* v) {
    Exports m;
    ReplacedImport freedSlot = {0};
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    setCompanionEnvironment(0, 0, 0);
    if (expect(v, loadWithTrace(&m, "1"), "the module did not load") &&
        expect(v, replaceImport(&freedSlot, m.handle, "TlsSetValue", (void*)setValueOfAFreedSlot),
               "the module does not import TlsSetValue")) {
        BoxWatch watch;
        memset(&watch, 0, sizeof watch);
        debugOutputBegin();
        // The watcher must run before the start, which waits in its box until that is closed.
        HANDLE watcher = CreateThread(NULL, 0, watchBoxes, &watch, 0, NULL);
        const int32_t result = m.startPassive(&info);
        // The flag is read by the watcher's thread, hence the interlocked write. The wait after it
        // lets that thread finish before watch is read and goes out of scope.
        InterlockedExchange(&watch.stop, 1);
        WaitForSingleObject(watcher, 5000);
        CloseHandle(watcher);
        // Filled beforehand, so that an empty text afterwards shows that the call wrote the
        // closing zero and did not just return 0.
        wchar_t text[64] = L"unchanged";
        const int32_t length = m.getErrorTextW(PlugInErrorNone, text, 64);
        debugOutputEnd();
        // Both calls above ran with the failing slot; from here on the module can enter its
        // context again.
        restoreImport(&freedSlot);
        expect(v, result == 1, "the start returned %d", result);
        const int running = childCompanions(0);
        expect(v, running == 0, "%d companions run", running);
        expect(v, debugOutputCount(OSVARDI_TRACE_OUTSIDE_CONTEXT_LINE) == 1, "no line [%s]", OSVARDI_TRACE_OUTSIDE_CONTEXT_LINE);
        if (expect(v, watch.boxes == 1, "%d boxes, expected 1", watch.boxes)) {
            // The code is all the box can show, as the text that goes with it comes from the
            // string table.
            expect(v, lstrcmpA(watch.text, "Error Code is 6!") == 0, "box text [%s]", watch.text);
            expect(v, watch.caption[0] == 0, "box caption [%s], expected none", watch.caption);
        }
        expect(v, length == 0 && text[0] == 0, "a text of %d units outside the context", length);
    }
    restoreImport(&freedSlot);
    childCompanions(1);
    unloadModule(&m);
}

// Unlike the stop scenarios, a row gets no loaded module: the switch is read at load, so each one
// loads and unloads its own with the setting it needs.
typedef struct TraceRow {
    const char* name;  // the x86 test's
    void (*run)(Verdict* v);
} TraceRow;

static const TraceRow kTraceRows[] = {
    {"IsSilentUnlessSwitchedOnAtLoad", silentUnlessSwitchedOnAtLoad},
    {"RefusedRegistrationShowsTheRecordAndTheCode", refusedRegistration},
    {"LinesAgreeWithTheOutcomeWhenTheHostChangesItsRecordDuringTheCall", changedRecordsDuringTheCalls},
    {"HostChosenNumbersAtTheirExtremesAreWrittenWhole", hostChosenNumbersAtTheirExtremes},
    {"MissingCompanionNamesThePathAndTheError", missingCompanion},
    {"SuccessfulSessionTellsEveryStep", successfulSession},
    {"StopWithNoCompanionLaunchedSaysSo", stopWithNoCompanionLaunched},
    {"WalkCountsWindowsAndPostedRequests", walkCountsWindowsAndPostedRequests},
    {"StopBeforeTheFirstTopLevelWindowAsksTheControlWindow", stopBeforeTheFirstTopLevelWindow},
    {"BoxThatCannotBeShownGetsALine", boxThatCannotBeShown},
    {"ContextThatCannotBeEnteredGetsALine", contextThatCannotBeEntered},
    {"ContextThatCannotBeLeftGetsALine", contextThatCannotBeLeft},
    {"StartOutsideTheContextLaunchesNothing", startOutsideTheContext},
};

static void runTraceTableCases(void) {
    // Made once for the whole table; the rows that need the key absent or fresh set it themselves,
    // so the order of the rows matters to those that do not.
    resetSettingsKey(1);
    for (size_t i = 0; i < sizeof kTraceRows / sizeof kTraceRows[0]; ++i) {
        Verdict v = {0};
        kTraceRows[i].run(&v);
        finishCase("Trace", kTraceRows[i].name, &v);
    }
    // Leaves the report's name, the companion's environment and the settings key as the stop
    // tables leave them, for whatever the harness runs next.
    useCompanionReport("companion-report");
    setCompanionEnvironment(0, 0, 0);
    resetSettingsKey(0);
}
