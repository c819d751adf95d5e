/*
 * Runs the test areas one after another in a single process, tallies their cases and makes the
 * failure count the exit code. A case passes its checks through expect into a Verdict, which
 * finishCase then counts and prints through note. The counters are shared by the areas and never
 * reset, so the closing line covers whatever ran. The command line is read first, because the
 * child modes must exit before any area starts.
 */
#include "harness.h"

#include <stdarg.h>
#include <string.h>

#include "format_line.h"

static int g_passed;
static int g_failed;
static int g_skipped;

static void writeOut(const char* text, int length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)length, &written, NULL);
}

size_t formatString(char* out, size_t capacity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const size_t length = formatLine(out, capacity, format, arguments);
    va_end(arguments);
    return length;
}

void note(const char* format, ...) {
    char line[1100];  // wvsprintfA writes at most 1024 characters
    va_list arguments;
    va_start(arguments, format);
    // One byte is held back so that the newline fits even after a full line. It overwrites the
    // terminating zero, which writeOut doesn't need because it goes by length.
    int length = (int)formatLine(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    line[length++] = '\n';
    writeOut(line, length);
}

int expect(Verdict* verdict, int ok, const char* format, ...) {
    // The verdict must start zeroed: a nonzero failed would silence every check. Returning ok lets
    // the caller stop early.
    if (ok || verdict->failed) return ok;
    verdict->failed = 1;
    char text[1100];
    va_list arguments;
    va_start(arguments, format);
    formatLine(text, sizeof text, format, arguments);
    va_end(arguments);
    lstrcpynA(verdict->detail, text, sizeof verdict->detail);
    return ok;
}

void finishCase(const char* group, const char* name, const Verdict* verdict) {
    if (verdict->failed) {
        ++g_failed;
        note("FAIL %s.%s: %s", group, name, verdict->detail);
    } else {
        ++g_passed;
        note("PASS %s.%s", group, name);
    }
}

void skipCase(const char* group, const char* name, const char* reason) {
    ++g_skipped;
    note("SKIP %s.%s: %s", group, name, reason);
}

const wchar_t* binDirectory(void) {
    static wchar_t directory[MAX_PATH];
    // An empty first character means not yet looked up; later calls reuse the static buffer.
    if (directory[0] == 0) {
        DWORD length = GetModuleFileNameW(NULL, directory, MAX_PATH);
        while (length > 0 && directory[length - 1] != L'\\') --length;
        // Cuts just after the last backslash: "C:\t\a.exe" has length 10, the loop stops at 5, and
        // "C:\t\" remains.
        directory[length] = 0;
    }
    return directory;
}

wchar_t* binPath(wchar_t* buffer, size_t capacity, const wchar_t* name) {
    lstrcpynW(buffer, binDirectory(), (int)capacity);
    int used = lstrlenW(buffer);
    // Capacity counts characters, not bytes; a name too long for the remaining room is cut but
    // still terminated.
    lstrcpynW(buffer + used, name, (int)capacity - used);
    return buffer;
}

void unloadFully(HMODULE module) {
    if (module == NULL) return;
    wchar_t path[MAX_PATH];
    // The path is taken while the module is loaded, since its handle means nothing after the last
    // reference goes.
    GetModuleFileNameW(module, path, MAX_PATH);
    // Each FreeLibrary drops one reference, so the lookup by path is repeated until it finds
    // nothing or a release fails.
    while (GetModuleHandleW(path) != NULL && FreeLibrary(GetModuleHandleW(path))) {
    }
}

HMODULE loadFresh(const wchar_t* path) {
    HMODULE loaded = GetModuleHandleW(path);
    // Without this, LoadLibraryW would only add a reference and the module's static data would
    // survive.
    if (loaded != NULL) unloadFully(loaded);
    return LoadLibraryW(path);
}

int waitUntil(int (*condition)(void* context), void* context, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition(context)) return 1;
        // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        // The last test catches a change made during the final sleep.
        if (GetTickCount() - start >= timeoutMs) return condition(context);
        Sleep(20);
    }
}

int equalWide(const wchar_t* left, const wchar_t* right) { return lstrcmpW(left, right) == 0; }
// Compared here: the module's own C functions, which these programs link, have no memcmp.
int equalBytes(const void* left, const void* right, size_t size) {
    const unsigned char* a = (const unsigned char*)left;
    const unsigned char* b = (const unsigned char*)right;
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) return 0;
    }
    return 1;
}
int startsWith(const char* text, const char* start) {
    while (*start != 0) {
        // A text that ends first mismatches on its zero, so nothing past it is read.
        if (*text++ != *start++) return 0;
    }
    return 1;
}

// The entry point: no runtime, so no main; the areas run in order. Run as
// "arm64_tests.exe trace-child" it is the trace area's debuggee, as
// "arm64_tests.exe waiting-host <event>" the stop area's second host; as
// "arm64_tests.exe locale" or "launch-path" it runs that area alone.
void harnessStart(void) {
    const char* commandLine = GetCommandLineA();
    int childMode = 0, localeMode = 0, launchPaths = 0;
    const char* waitingHost = NULL;
    for (const char* p = commandLine; *p != 0; ++p) {
        childMode |= startsWith(p, " trace-child");
        localeMode |= startsWith(p, " locale");
        launchPaths |= startsWith(p, " launch-path");
        // The event name is the whole rest of the command line, so it must come last.
        if (startsWith(p, " waiting-host ")) waitingHost = p + lstrlenA(" waiting-host ");
    }
    if (childMode) ExitProcess((UINT)runTraceChild());
    if (waitingHost != NULL) ExitProcess((UINT)runWaitingHost(waitingHost));
    const DWORD started = GetTickCount();
    if (localeMode || launchPaths) {
        if (localeMode) runLocaleCases();
        if (launchPaths) runLaunchPathCases();
        note("%d passed, %d failed, %d skipped (%u ms)", g_passed, g_failed, g_skipped, GetTickCount() - started);
        ExitProcess((UINT)g_failed);
    }
    runExportCases();
    runRegistrationCases();
    runErrorCodeCases();
    runMessageCases();
    runResourceCases();
    runCompanionCases();
    runStopTableCases();
    runLaunchCases();
    runTraceCases();
    runStackCookieCases();
    runFailurePathCases();
    note("%d passed, %d failed, %d skipped (%u ms)", g_passed, g_failed, g_skipped, GetTickCount() - started);
    ExitProcess((UINT)g_failed);
}
