/*
 * Collects the process's debug output in one fixed buffer by handling the exception that
 * OutputDebugStringA raises. The handler runs on the writing thread, appends the line, then passes
 * it to the reaction if one is set. Lookups scan the same buffer, which keeps its lines until the
 * next debugOutputBegin. That call also drops the reaction, so debugOutputOnLine has to come after
 * it.
 */
#include "debug_output.h"

#include <windows.h>

#include <string.h>

#include "harness.h"

static char g_lines[32768];
static volatile LONG g_used;
static void* g_handler;
static void (*g_react)(const char* line, void* context);
static void* g_reactContext;

static LONG CALLBACK catchLine(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const char* text = (const char*)record->ExceptionInformation[1];
    size_t length = (size_t)record->ExceptionInformation[0];
    while (length > 0 && (text[length - 1] == '\0' || text[length - 1] == '\n')) --length;
    // One writer at a time takes its room; a line that does not fit is left out whole.
    const LONG start = InterlockedExchangeAdd(&g_used, (LONG)length + 1);
    // The last byte stays 0 to end the text. A line left out still advances g_used, so later ones
    // are left out too and no gap forms: length 10 at 32760 moves it to 32771.
    if ((size_t)start + length + 1 < sizeof g_lines) {
        memcpy(g_lines + start, text, length);
        g_lines[start + (LONG)length] = '\n';
    }
    if (g_react != NULL) {
        char line[1024];
        if (length >= sizeof line) length = sizeof line - 1;
        memcpy(line, text, length);
        line[length] = 0;
        g_react(line, g_reactContext);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

void debugOutputBegin(void) {
    debugOutputEnd();
    memset(g_lines, 0, sizeof g_lines);
    g_used = 0;
    g_handler = AddVectoredExceptionHandler(1, catchLine);
}

void debugOutputOnLine(void (*react)(const char* line, void* context), void* context) {
    g_react = react;
    g_reactContext = context;
}

void debugOutputEnd(void) {
    if (g_handler != NULL) RemoveVectoredExceptionHandler(g_handler);
    g_handler = NULL;
    debugOutputOnLine(NULL, NULL);
}

const char* debugOutputLines(void) { return g_lines; }

int debugOutputLine(const char* start, int n, char* line, size_t capacity) {
    for (const char* at = g_lines; *at != 0;) {
        const char* end = at;
        while (*end != 0 && *end != '\n') ++end;
        // n counts down on matches only: with n = 1 the first match is passed over and the second
        // copied.
        if (startsWith(at, start) && n-- == 0) {
            size_t length = (size_t)(end - at);
            if (length >= capacity) length = capacity - 1;
            memcpy(line, at, length);
            line[length] = 0;
            return 1;
        }
        at = *end != 0 ? end + 1 : end;
    }
    return 0;
}

int debugOutputCount(const char* start) {
    // Only whether a line was found matters here, so a copy cut to 7 characters is enough.
    char ignored[8];
    int count = 0;
    while (debugOutputLine(start, count, ignored, sizeof ignored)) ++count;
    return count;
}
