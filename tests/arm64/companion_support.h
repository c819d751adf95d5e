// What the companion areas share (companion_cases.c, launch_path_cases.c):
// the test companion's report, its environment, message boxes of this
// process, the settings key, the companions this process started and the
// copies of the built files.
#pragma once

#include "module.h"

// Names the report file for the companions this process starts.
void useCompanionReport(void);
// The companion's behaviour for the next start; its earlier report is removed.
void setCompanionEnvironment(DWORD extraWindows, int keepRunning, DWORD firstWindowDelay);
// The rest of the report's first line that starts with key and a blank, in value; 0 if none.
int reportValue(const char* key, char* value, size_t capacity);
int reportHas(void* key);
DWORD reportNumber(const char* key);
// How many of the report's lines start with key.
int countLines(const char* key);

// Message boxes of this process, each closed with OK by a second thread
// (watchBoxes); the first one's caption, text, icon and buttons are kept.
typedef struct BoxWatch {
    volatile LONG stop;
    volatile LONG boxes;
    char caption[128];
    char text[256];
    int exclamationIcon;  // it shows the system's exclamation icon
    int buttons;
} BoxWatch;
DWORD WINAPI watchBoxes(void* context);

void resetSettingsKey(int present);
// HostIP as stored, into value: *size its capacity, then the bytes stored; 0 if absent.
int readHostIp(char* value, DWORD* size, DWORD* type);
// Waits up to waitMs for the process to end, then ends it; *ended says whether it had.
void endCompanion(DWORD processId, DWORD waitMs, int* ended);
// Copies a file of the bin directory into a directory, as `name`, making the directory.
int copyBuilt(const wchar_t* builtName, const wchar_t* directory, const wchar_t* name);
// How many companions this process started since it began still run; ended first when `end`.
int childCompanions(int end);
PlugInStartInfo startInfo(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t value, uint16_t number);
