// What the companion, stop and failure-path areas share: the test companion's
// report, the settings key, boxes closed from a second thread, copies of the
// module, the shared block.
#pragma once

#include "module.h"

// The report file the companions started from now on write, and the one the
// readers below read: bin\arm64-<name>.txt.
void useCompanionReport(const char* name);
// The rest of the first line that starts with key and a blank, in value; 0 if none.
int reportValue(const char* key, char* value, size_t capacity);
int reportHas(void* key);  // key is a const char*, for waitUntil
int countLines(const char* key);
// The decimal number after key, or 0.
DWORD reportNumber(const char* key);

// Sets the test companion's variables and removes the current report.
void setCompanionEnvironment(DWORD extraWindows, int keepRunning, DWORD firstWindowDelay);
// Waits for the process to end, waitMs at most, then ends it; ended says whether it had ended itself.
void endCompanion(DWORD processId, DWORD waitMs, int* ended);

// The message boxes of this process, each read and closed with OK by a second thread.
typedef struct BoxWatch {
    volatile LONG stop;
    volatile LONG boxes;
    char caption[260];  // the first box's (a caption holds a file name of up to 255 characters)
    char text[256];
    char lastCaption[260];  // the latest box's
    char lastText[256];
    int exclamationIcon;  // the first box shows the system's exclamation icon
    int buttons;          // and this many buttons
} BoxWatch;
DWORD WINAPI watchBoxes(void* context);
// A watcher thread started on a zeroed watch, and stopped once the boxes of
// the calls between were seen.
HANDLE startWatchingBoxes(BoxWatch* watch);
void stopWatchingBoxes(BoxWatch* watch, HANDLE watcher);

void resetSettingsKey(int present);
// HostIP as stored, into value: *size its capacity, then the bytes stored; 0 if absent.
int readHostIp(char* value, DWORD* size, DWORD* type);
// Copies a file of the bin directory into a directory, as `name`, making the directory.
int copyBuilt(const wchar_t* builtName, const wchar_t* directory, const wchar_t* name);
// How many companions this process started since it began still run; ended first when `end`.
int childCompanions(int end);
PlugInStartInfo startInfo(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t value, uint16_t number);
// The module at path (the built one when null) loaded fresh and registered.
int registered(Exports* m, const wchar_t* path);
wchar_t* joinPath(wchar_t* path, const wchar_t* directory, const wchar_t* name);
// Makes every directory of relative under bin and copies the module (as
// moduleName) and both companions into it; path is then the directory.
int copyWithCompanions(const wchar_t* relative, const wchar_t* moduleName, wchar_t* path);
// The window the shared block names, widened as Windows widens it; 0 when there is no block.
HWND controlWindow(void);

// A companion watched through its own report (companion_watch.c).
typedef struct Companion {
    const char* report;
    DWORD processId;
    HWND control;  // its message-only control window, found by class and owner
    int flushes;
} Companion;
// Its report from now on (bin\arm64-<report>.txt), and the variables for the
// next starts: it keeps running on a stop request and counts it.
void prepareCompanion(Companion* c, const char* report);
// Started by the module (active or passive), or by the harness itself; 1 once it has made its windows.
int startedByModule(Exports* m, int active, Companion* c);
int startCompanionDirectly(Companion* c, const wchar_t* name, const wchar_t* arguments);
// Waits until the companion that writes this report has made its windows.
int companionCameUp(Companion* c);
HWND companionControlWindow(DWORD processId);
// The stop requests it has counted, every one posted so far among them
// (answered behind a message posted after them); -1 when it did not answer.
int companionRequests(Companion* c);
int companionRuns(const Companion* c);
// Its top-level windows as EnumWindows lists them, which is what a stop walks.
int companionTopLevelWindows(const Companion* c);
void endWatchedCompanion(const Companion* c);
// Handles open in this process, probed one by one as the x86 suites count
// them: Wine hands out the lowest free values, and the harness holds few.
DWORD handleCount(void);
