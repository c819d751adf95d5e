// What the checker's window hook saw inside the checked program at the moment
// its first thread created its first top-level window: whether the shared
// block could be opened then, as the module opens it. The hook runs on the
// creating thread before the window exists for anyone else, so the look is in
// the program's own order, whatever the scheduling.
//
// The record lies in a section that has no name: the checker hands its handle
// to the program alone, by inheritance as the program's process is created,
// and names the handle's value in the program's environment. No other process
// can find it, and the checker accepts only a record that names the program's
// own process and thread.
#pragma once

#include <stdint.h>

namespace checker {

constexpr char kFirstWindowRecordVariable[] = "OSVARDI_CHECK_FIRST_WINDOW";
// One hook for each width, beside the checker. The checker installs its own
// width's for the program's first thread; the other width's is installed by
// that width's rundll32 (rundll32 <hook>,ServeHook), which reads the thread's
// identifier from its standard input, answers 0 or the Windows error of the
// installation on its standard output, and unhooks and ends when its input
// closes: when the checker is done with it, or has ended.
constexpr char kFirstWindowHook32[] = "check-companion-hook32.dll";
constexpr char kFirstWindowHook64[] = "check-companion-hook64.dll";
constexpr char kFirstWindowHookProc[] = "FirstWindowHook";
constexpr char kHookServerEntry[] = "ServeHook";

// kBlockNotItsOwn: usable, but the process held no handle of it: a block that
// another process made under the name.
enum FirstWindowBlock : uint32_t { kBlockAbsent = 1, kBlockUnusable = 2, kBlockUsable = 3, kBlockNotItsOwn = 4 };

struct FirstWindowRecord {
    uint32_t processId;  // the process and thread that wrote it
    uint32_t threadId;
    uint32_t blockState;  // a FirstWindowBlock
    uint32_t error;       // the Windows error of an open or map that failed
    uint32_t laterThanAnotherThreads;  // 1: another thread of the process had a top-level window already
    volatile long ready;               // 1 once the fields above are written
};
static_assert(sizeof(FirstWindowRecord) == 24, "the same layout for both widths");

}  // namespace checker
