// What the companion and failure-path areas share (tests/arm64/companion_cases.c):
// the stand-in companion's report, this process's message boxes, the settings key.
#pragma once

#include "module.h"

// Names the report file for the companions this process starts (OSVARDI_COMPANION_REPORT).
void useCompanionReport(void);
// The rest of the report's first line that starts with key and a blank, in value; 0 if none.
int reportValue(const char* key, char* value, size_t capacity);
// Whether a line starts with key (a const char*; a context for waitUntil).
int reportHas(void* key);
// How many lines start with key.
int countLines(const char* key);
// The decimal number after key, or 0.
DWORD reportNumber(const char* key);

// Message boxes of this process, each closed with OK by a second thread
// (watchBoxes) until stop is set.
typedef struct BoxWatch {
    volatile LONG stop;
    volatile LONG boxes;
    char caption[128];  // the first box's
    char text[256];
    char lastCaption[128];  // the latest box's
    char lastText[256];
} BoxWatch;
DWORD WINAPI watchBoxes(void* context);

// Deletes the settings key, and creates it again when present.
void resetSettingsKey(int present);
// HostIP as stored, and its type; 0 when it cannot be read.
int readHostIp(char* value, DWORD capacity, DWORD* type);
// Waits up to waitMs for the process to end (ended: whether it did), then ends it.
void endCompanion(DWORD processId, DWORD waitMs, int* ended);
// The stand-in companion's behaviour for the next starts; forgets the last report.
void setCompanionEnvironment(DWORD extraWindows, int keepRunning, DWORD firstWindowDelay);
// The control window that the shared block names, widened as Windows widens it; 0 when none.
HWND controlWindow(void);
PlugInStartInfo startInfo(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t value, uint16_t number);
