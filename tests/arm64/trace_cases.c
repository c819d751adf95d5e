// The trace as a host vendor reads it: the harness runs itself as a child
// ("trace-child"), which makes a fixed series of calls, and collects the
// child's debug output as a debug-output viewer does, through the system's
// DBWIN buffer. (Wine's arm64 build cannot start a process under a debugger:
// the child fails in its start-up.) One line per event, each starting "Osvardi: "; none unless
// OSVARDI_TRACE=1 was set when the module was loaded.
#include <string.h>

#include "module.h"

// The child: its addresses first, in a line of its own, then the calls.
int runTraceChild(void) {
    static PlugInInfo record;
    static wchar_t wide[16];
    Exports m;
    if (!loadModule(&m, NULL)) return 1;
    char line[128];
    // "0x" and the lower-case digits, as the trace writes addresses and handles.
    formatString(line, sizeof line, "harness: %p %p %p", (void*)harnessWindow(), (void*)&record, (void*)wide);
    OutputDebugStringA(line);
    record.recordSize = sizeof record;
    m.initialize(harnessWindow(), &record);
    m.initialize(harnessWindow(), NULL);
    m.getErrorMsg(0xFFFFFFFFu);
    m.getErrorTextW(0x80000000u, wide, -1);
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

static char g_output[16384];  // the debuggee's lines, each ended by '\n'

// Runs the child with the trace switched on or off; collects its debug output.
static int collect(int traceOn) {
    wchar_t program[MAX_PATH], commandLine[MAX_PATH + 16];
    GetModuleFileNameW(NULL, program, MAX_PATH);
    wsprintfW(commandLine, L"\"%s\" trace-child", program);
    g_output[0] = 0;
    // The viewer's side of the buffer: the writer waits for "buffer ready",
    // writes its process id and its text, and signals "data ready".
    HANDLE bufferReady = CreateEventA(NULL, FALSE, TRUE, "DBWIN_BUFFER_READY");
    HANDLE dataReady = CreateEventA(NULL, FALSE, FALSE, "DBWIN_DATA_READY");
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, "DBWIN_BUFFER");
    const uint8_t* buffer = mapping != NULL ? (const uint8_t*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096) : NULL;
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    SetEnvironmentVariableA("OSVARDI_TRACE", traceOn ? "1" : NULL);
    const BOOL started = buffer != NULL && bufferReady != NULL && dataReady != NULL &&
                         CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    DWORD exitCode = 1;
    if (started) {
        size_t used = 0;
        int ended = 0;
        const DWORD start = GetTickCount();
        // Until the child has ended and its last text is taken; a minute at most.
        while (GetTickCount() - start < 60000) {
            const HANDLE waits[2] = {dataReady, process.hProcess};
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
            if (writer == process.dwProcessId && used + length + 2 < sizeof g_output) {
                memcpy(g_output + used, text, length);
                used += length;
                while (used > 0 && g_output[used - 1] == '\n') --used;
                g_output[used++] = '\n';
                g_output[used] = 0;
            }
            SetEvent(bufferReady);
        }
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
    const char* p = g_output;
    while (*p != 0 && !startsWith(p, "harness: ")) ++p;
    p += *p != 0 ? 9 : 0;
    for (int i = 1; i < n && *p != 0; ++i) {
        while (*p != 0 && *p != ' ' && *p != '\n') ++p;
        if (*p == ' ') ++p;
    }
    int length = 0;
    while (p[length] != 0 && p[length] != ' ' && p[length] != '\n' && length < 23) out[length] = p[length], ++length;
    out[length] = 0;
}

static void expand(const char* pattern, char* out) {
    for (; *pattern != 0; ++pattern) {
        if (pattern[0] == '%' && pattern[1] >= '1' && pattern[1] <= '3') {
            word(pattern[1] - '0', out);
            out += lstrlenA(out);
            ++pattern;
        } else {
            *out++ = *pattern;
        }
    }
    *out = 0;
}

// The trace's lines in order: each must be the next line that starts "Osvardi: ".
static const char* nextTraceLine(const char* from, char* line, size_t capacity) {
    while (*from != 0 && !startsWith(from, "Osvardi: ")) {
        while (*from != 0 && *from != '\n') ++from;
        if (*from == '\n') ++from;
    }
    size_t length = 0;
    while (from[length] != 0 && from[length] != '\n' && length + 1 < capacity) line[length] = from[length], ++length;
    line[length] = 0;
    from += length;
    return *from == '\n' ? from + 1 : from;
}

void runTraceCases(void) {
    {
        Verdict v = {0};
        if (expect(&v, collect(0), "the debuggee failed")) {
            char line[512];
            nextTraceLine(g_output, line, sizeof line);
            expect(&v, line[0] == 0, "a line with the trace off: %s", line);
        }
        finishCase("Trace", "OffUnlessSwitchedOnAtLoad", &v);
    }
    const int collected = collect(1);
    const char* at = g_output;
    for (size_t i = 0; i < sizeof kTraceLines / sizeof kTraceLines[0]; ++i) {
        Verdict v = {0};
        char wanted[512], got[512], name[16];
        wsprintfA(name, "Line%02u", (unsigned)(i + 1));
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
        nextTraceLine(at, line, sizeof line);
        expect(&v, collected && line[0] == 0, "a line more: %s", line);
        finishCase("Trace", "NothingAfterTheLastCall", &v);
    }
}
