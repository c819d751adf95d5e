// The trace tables, in C, shared by the GoogleTest suites and the freestanding
// ARM64 harness (tests/arm64): the lines a host vendor reads, in order. What
// only the run knows is a placeholder, filled from TraceValues:
//   %w the host's window   %r its registration record   %i its start record
//   %a the narrow text's buffer   %b the wide one's   %p the companion's process
//   %d the bin directory (its trailing backslash included)   %n the companion's top-level windows
#pragma once

#include <stddef.h>

#include "osvardi/plugin.h"

typedef struct TraceValues {
    const char* window;
    const char* record;
    const char* startRecord;
    const char* narrowBuffer;
    const char* wideBuffer;
    const char* process;
    const char* directory;
    const char* windows;
} TraceValues;

// The line a pattern stands for, in out (capacity bytes, zero included); its length.
static inline size_t expandTraceLine(char* out, size_t capacity, const char* pattern, const TraceValues* values) {
    size_t length = 0;
    for (; *pattern != '\0'; ++pattern) {
        const char* value = NULL;
        if (pattern[0] == '%') {
            switch (pattern[1]) {
            case 'w': value = values->window; break;
            case 'r': value = values->record; break;
            case 'i': value = values->startRecord; break;
            case 'a': value = values->narrowBuffer; break;
            case 'b': value = values->wideBuffer; break;
            case 'p': value = values->process; break;
            case 'd': value = values->directory; break;
            case 'n': value = values->windows; break;
            default: break;
            }
        }
        if (value != NULL) {
            for (; *value != '\0' && length + 1 < capacity; ++value) out[length++] = *value;
            ++pattern;
        } else if (length + 1 < capacity) {
            out[length++] = *pattern;
        }
    }
    out[length] = '\0';
    return length;
}

#define OSVARDI_TRACE_LINES(table) (table), sizeof(table) / sizeof((table)[0])

// A record of 40 bytes, then none.
static const char* const kRefusedRegistrationLines[] = {
    "Osvardi: PlugInInitialize: window %w, record %r (recordSize 40, interfaceVersion 0x20000)",
    "Osvardi: PlugInInitialize: result 0, error code 4",
    "Osvardi: PlugInInitialize: window %w, record 0x0 (not readable)",
    "Osvardi: PlugInInitialize: result 0, error code 4",
};

// A record that the host makes too small from its debug-output handler once the
// call's first line is written, and a start record it changes likewise: the
// lines and the outcome both come from the one reading (the record as it was).
static const char* const kChangedRecordLines[] = {
    "Osvardi: PlugInInitialize: window %w, record %r (recordSize 56, interfaceVersion 0x0)",
    "Osvardi: PlugInInitialize: result 1, error code 0",
    "Osvardi: PlugInStartPassive: record %i (hostAddress 192.0.2.10, launchValue 0xe0010203, launchNumber 5000)",
};
#define OSVARDI_TRACE_INITIALIZE_ENTRY "Osvardi: PlugInInitialize: window "
#define OSVARDI_TRACE_START_PASSIVE_ENTRY "Osvardi: PlugInStartPassive: record "

// Every number a host chooses, at its extremes.
static const char* const kExtremesLines[] = {
    "Osvardi: PlugInInitialize: window %w, record %r (recordSize 4294967295, interfaceVersion 0xffffffff)",
    "Osvardi: PlugInInitialize: result 0, error code 2",
    "Osvardi: PlugInGetErrorMsg: code 4294967295",
    "Osvardi: PlugInGetErrorTextA: code 4294967295, buffer %a, capacity -2147483648",
    "Osvardi: PlugInGetErrorTextW: code 2147483648, buffer %b, capacity -1",
    "Osvardi: PlugInStartActive: record %i (hostAddress 255.255.255.255, launchValue 0xffffffff, launchNumber 65535)",
};

// A copy of the module with no companion beside it, in this directory.
#define OSVARDI_TRACE_LONELY_DIRECTORY "D:\\Traced\\Lonely"
static const char* const kMissingCompanionLines[] = {
    "Osvardi: PlugInStartActive: record %i (hostAddress 192.0.2.10, launchValue 0xe0010203, launchNumber 5000)",
    "Osvardi: PlugInStartActive: companion \"" OSVARDI_TRACE_LONELY_DIRECTORY "\\" PLUGIN_SERVER_COMPANION
    "\" not started: error 2 (the file was not found)",
    "Osvardi: PlugInStartActive: result 1, error code 0",
};

// A whole session with no settings key: the registration, an active start,
// both stops (the passive one after the companion has gone), PlugInTerminate and
// the credits.
static const char* const kSessionLines[] = {
    "Osvardi: PlugInInitialize: window %w, record %r (recordSize 56, interfaceVersion 0x0)",
    "Osvardi: PlugInInitialize: result 1, error code 0",
    "Osvardi: PlugInStartActive: record %i (hostAddress 127.0.0.1, launchValue 0x1, launchNumber 2)",
    "Osvardi: PlugInStartActive: settings key \"HKLM\\" PLUGIN_SETTINGS_KEY "\" not opened: error 2 (the file was not found)",
    "Osvardi: PlugInStartActive: companion \"%d" PLUGIN_SERVER_COMPANION "\" started: process %p",
    "Osvardi: PlugInStartActive: result 1, error code 0",
    "Osvardi: PlugInStopActive: called",
    "Osvardi: PlugInStopActive: %n top-level windows of process %p, %n stop requests posted",
    "Osvardi: PlugInStopActive: result 0, error code 0",
    "Osvardi: PlugInStopPassive: called",
    "Osvardi: PlugInStopPassive: no top-level window of process %p: asking the control window in the block",
    "Osvardi: PlugInStopPassive: block \"" PLUGIN_SHARED_BLOCK_NAME "\" not opened: error 2 (the file was not found)",
    "Osvardi: PlugInStopPassive: 0 top-level windows of process %p, 0 stop requests posted",
    "Osvardi: PlugInStopPassive: result 1, error code 0",
    "Osvardi: PlugInStopPassive: called",
    "Osvardi: PlugInStopPassive: already walked once in this load",
    "Osvardi: PlugInStopPassive: result 0, error code 0",
    "Osvardi: PlugInTerminate: called",
    "Osvardi: PlugInTerminate: result 1, error code 0",
    "Osvardi: PlugInShowCredits: called",
    "Osvardi: PlugInShowCredits: result 1, error code 0",
};

// Both stops with no companion launched in this load.
static const char* const kNoCompanionStopLines[] = {
    "Osvardi: PlugInStopActive: called",
    "Osvardi: PlugInStopActive: no companion launched in this load: nothing to stop",
    "Osvardi: PlugInStopActive: result 0, error code 0",
    "Osvardi: PlugInStopPassive: called",
    "Osvardi: PlugInStopPassive: no companion launched in this load: nothing to stop",
    "Osvardi: PlugInStopPassive: result 1, error code 0",
};

// The walk over a companion's windows, one request posted to each.
#define OSVARDI_TRACE_WALK_LINE "Osvardi: PlugInStopActive: %n top-level windows of process %p, %n stop requests posted"

// A passive stop before the companion's first top-level window.
static const char* const kBeforeFirstWindowLines[] = {
    "Osvardi: PlugInStopPassive: called",
    "Osvardi: PlugInStopPassive: no top-level window of process %p: asking the control window in the block",
    "Osvardi: PlugInStopPassive: 0 top-level windows of process %p, 1 stop request posted",
    "Osvardi: PlugInStopPassive: result 1, error code 0",
};

// A passive start that fails while a hook of the host's thread refuses every window.
#define OSVARDI_TRACE_BOX_LINE "Osvardi: PlugInStartPassive: message box \"Error Code is 2!\""
#define OSVARDI_TRACE_BOX_NOT_SHOWN "Osvardi: PlugInStartPassive: message box not shown: error "

// The stop's walk again while every post fails as Windows fails one to a full
// queue (ERROR_NOT_ENOUGH_QUOTA; Wine sets no such limit): each request's line
// names the error, and the walk's line counts none posted.
#define OSVARDI_TRACE_REQUEST_NOT_POSTED_ENTRY "Osvardi: PlugInStopActive: stop request to window 0x"
#define OSVARDI_TRACE_REQUEST_NOT_POSTED " not posted: error 1816"
#define OSVARDI_TRACE_WALK_NONE_POSTED_LINE "Osvardi: PlugInStopActive: %n top-level windows of process %p, 0 stop requests posted"

// A call whose module context cannot be entered, or left, because TlsSetValue
// fails as it does for a slot that is not allocated (one a host freed).
static const char* const kContextNotEnteredLines[] = {
    "Osvardi: module context not entered: TlsSetValue failed: error 87 (a parameter is not valid)",
    "Osvardi: PlugInGetLastError: called",
    "Osvardi: PlugInGetLastError: result 0, error code 0",
};
static const char* const kContextNotLeftLines[] = {
    "Osvardi: PlugInGetLastError: called",
    "Osvardi: PlugInGetLastError: result 0, error code 0",
    "Osvardi: module context not left: TlsSetValue failed: error 87 (a parameter is not valid)",
};
// A passive start outside the context: no directory to look in.
#define OSVARDI_TRACE_OUTSIDE_CONTEXT_LINE \
    "Osvardi: PlugInStartPassive: no companion path beside the module: error 6 (the handle is not valid)"
