// What the checker's window hook saw inside each process at the moment that
// process created its first top-level window: whether the shared block could
// be opened then, as the module opens it. The hook runs on the creating thread
// before the window exists for anyone else, so the look is in the program's own
// order, whatever the scheduling. The table is a named block that the checker
// creates; its name reaches the hook through the environment, which a started
// program inherits from the checker.
#pragma once

#include <stdint.h>

namespace checker {

constexpr char kFirstWindowTableVariable[] = "OSVARDI_CHECK_FIRST_WINDOWS";
// One hook for each width, beside the checker; the other width's is installed
// by that width's rundll32 through WatchUntil.
constexpr char kFirstWindowHook32[] = "check-companion-hook32.dll";
constexpr char kFirstWindowHook64[] = "check-companion-hook64.dll";
constexpr char kFirstWindowHookProc[] = "FirstWindowHook";
// rundll32 <hook>,WatchUntil <checker's process id>: the checker sets the event
// "<prefix><id>" to end it; the server sets "<prefix><id>-installed" once its
// hook is in place.
constexpr char kHookServerEventPrefix[] = "osvardi-check-hook-";

struct FirstWindowRecord {
    volatile long processId;  // claimed by the process itself; 0 for a free row
    volatile long ready;      // 1 once the row below is written
    uint32_t blockState;      // a FirstWindowBlock
    uint32_t error;           // the Windows error of an open or map that failed
};

enum FirstWindowBlock : uint32_t { kBlockAbsent = 1, kBlockUnusable = 2, kBlockUsable = 3 };

constexpr int kFirstWindowRows = 256;  // one per process that made a window while the check ran

struct FirstWindowTable {
    FirstWindowRecord rows[kFirstWindowRows];
};
static_assert(sizeof(FirstWindowRecord) == 16, "the same layout for both widths");

}  // namespace checker
