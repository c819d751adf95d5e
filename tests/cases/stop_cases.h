// The stop tables, in C, shared by the GoogleTest suites and the freestanding
// ARM64 harness (tests/arm64): a block the stop cannot use, and the call
// sequences whose answers and requests are the behaviour.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "osvardi/plugin.h"

// A block under the shared name that a host can open but not use as the stop
// needs it.
typedef enum BlockOfOurs {
    BlockOfOursNone,
    // Names the companion's control window but lets the host only read it. Its
    // pages are read-only, and so is the access its security grants: Windows
    // refuses a full-access view of read-only pages (error 5), Wine 8 maps one
    // all the same, and both refuse the full access that the security does not
    // grant.
    BlockOfOursReadOnlySecurity,
    // Names the control window, full access granted, over a file opened for
    // reading only: the block opens, and a view that could write it does not map.
    BlockOfOursReadOnlyFile,
    // Pages reserved and never committed: the view maps, and reading it would
    // fault on Windows (Wine reads zeros).
    BlockOfOursReserved,
} BlockOfOurs;

// The security of the read-only block: everyone may read, query and use the
// standard rights; no write, no full access.
#define OSVARDI_READ_ONLY_BLOCK_SECURITY "D:(A;;0x000F0005;;;WD)"

typedef struct BlockCase {
    const char* name;
    const char* block;  // OSVARDI_COMPANION_BLOCK
    BlockOfOurs ours;
    // What the trace says of the block, after "Osvardi: PlugInStopActive: block ";
    // "%x" stands for "0x" and at least one lower-case hex digit.
    const char* line;
} BlockCase;

static const BlockCase kBlockCases[] = {
    {"Absent", "none", BlockOfOursNone, "\"" PLUGIN_SHARED_BLOCK_NAME "\" not opened: error 2 (the file was not found)"},
    {"NamesAWindowThatIsGone", "stale", BlockOfOursNone, "names %x, which is no window"},
    {"ReadOnly", "none", BlockOfOursReadOnlySecurity,
     "\"" PLUGIN_SHARED_BLOCK_NAME "\" not opened: error 5 (access was denied)"},
    {"OverAFileOpenedForReading", "none", BlockOfOursReadOnlyFile, "not mapped: error 5 (access was denied)"},
    {"OfReservedPages", "none", BlockOfOursReserved, "not readable"},
};

#define OSVARDI_BLOCK_LINE "Osvardi: PlugInStopActive: block "

// Whether line is exactly pattern, each "%x" in it standing for "0x" and hex digits.
static inline int traceLineMatches(const char* line, const char* pattern) {
    while (*pattern != '\0') {
        if (pattern[0] == '%' && pattern[1] == 'x') {
            if (line[0] != '0' || line[1] != 'x') return 0;
            line += 2;
            const char* digits = line;
            while ((*line >= '0' && *line <= '9') || (*line >= 'a' && *line <= 'f')) ++line;
            if (line == digits) return 0;
            pattern += 2;
        } else if (*line++ != *pattern++) {
            return 0;
        }
    }
    return *line == '\0';
}

// One call of a stop sequence, what it answers, and the stop requests the
// companion has had by then in all, in multiples of its top-level windows.
typedef enum StopCall { StopCallActive, StopCallPassive, StopCallTerminate, StopCallLastError } StopCall;

typedef struct StopStep {
    StopCall call;
    int32_t result;
    int requestsPerWindow;
} StopStep;

// A companion the module did not launch, stopped before any start: nothing is
// posted, and the passive stop's latch is set all the same.
static const StopStep kStopsBeforeAnyStart[] = {
    {StopCallActive, 0, 0},
    {StopCallPassive, 1, 0},
    {StopCallPassive, 0, 0},
};

// After a refused registration (code 4) and a passive start: the stops leave
// the code alone, and the latch and the companion outlive PlugInTerminate.
static const StopStep kStopsAroundTerminate[] = {
    {StopCallPassive, 1, 1},
    {StopCallLastError, 4, 1},
    {StopCallTerminate, 1, 1},
    {StopCallPassive, 0, 1},
    {StopCallActive, 0, 2},
};

// Whether a sequence's requests are looked at after step i: where they change,
// and after the last step.
static inline int stopStepCountsRequests(const StopStep* steps, size_t count, size_t i) {
    return i + 1 == count || steps[i].requestsPerWindow != (i == 0 ? 0 : steps[i - 1].requestsPerWindow);
}

// Two hosts, each with its companion: what the first host's stops say of the
// block, a line that starts and ends so (the second companion's process between).
#define OSVARDI_FOREIGN_BLOCK_START "Osvardi: PlugInStopActive: block names window 0x"
#define OSVARDI_FOREIGN_BLOCK_END ", not of the companion"
#define OSVARDI_GONE_BLOCK_START "Osvardi: PlugInStopActive: block names 0x"
#define OSVARDI_GONE_BLOCK_END ", which is no window"
#define OSVARDI_WALK_START "Osvardi: PlugInStopActive: "
#define OSVARDI_NOTHING_POSTED_END ", 0 stop requests posted"
