// A freestanding test harness for ARM64 programs, which have no C runtime here:
// tables of cases, one PASS or FAIL line per case and a closing
// "N passed, M failed" line on standard output, written through WriteFile and
// wsprintfA. The exit code is the number of failed cases.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

// One case's verdict: the first failed check is the one reported.
typedef struct Verdict {
    int failed;
    char detail[512];
} Verdict;

// Records a failure when ok is 0; returns ok.
int expect(Verdict* verdict, int ok, const char* format, ...);
// Ends a case: prints "PASS name" or "FAIL name: detail" and counts it.
void finishCase(const char* group, const char* name, const Verdict* verdict);
// A case that cannot run here: prints "SKIP name: reason", neither passed nor failed.
void skipCase(const char* group, const char* name, const char* reason);
// Formats into out (capacity bytes, zero included): %s, %d, %u, %x and %p
// ("0x" and lower-case digits); returns the length.
size_t formatString(char* out, size_t capacity, const char* format, ...);
// A case that cannot run here: prints "SKIP name: reason", counted neither way.
void skipCase(const char* group, const char* name, const char* reason);
// Prints one line as it is (a note, not a verdict).
void note(const char* format, ...);

// The program's own directory, with its trailing backslash.
const wchar_t* binDirectory(void);
// binDirectory() followed by name, in a buffer of the caller's.
wchar_t* binPath(wchar_t* buffer, size_t capacity, const wchar_t* name);

// Unloads every reference to the module and loads it again, so its state starts at zero.
HMODULE loadFresh(const wchar_t* path);
void unloadFully(HMODULE module);

// Waits until condition(context) holds or timeoutMs passes; returns the last answer.
int waitUntil(int (*condition)(void* context), void* context, DWORD timeoutMs);

int equalWide(const wchar_t* left, const wchar_t* right);
int equalBytes(const void* left, const void* right, size_t size);
int startsWith(const char* text, const char* start);

// The areas, each with its table of cases (one file each).
void runExportCases(void);
void runRegistrationCases(void);
void runErrorCodeCases(void);
void runMessageCases(void);
void runResourceCases(void);
void runCompanionCases(void);
void runStopTableCases(void);
// The locale area, alone in a process of its own under the LANG it needs ("locale").
void runLocaleCases(void);
void runTraceCases(void);
void runStackCookieCases(void);
void runFailurePathCases(void);
void runLaunchCases(void);
// Run alone ("arm64_tests.exe launch-path"), once per locale.
void runLaunchPathCases(void);
// The trace area's child mode: a session run under the harness's debugger.
int runTraceChild(void);
// The second host of the stop area's two-host case ("waiting-host <event>").
int runWaitingHost(const char* eventName);
