// The processes this process starts, as the system reports each creation. The
// module starts the companion inside this process, so a job that this process
// belongs to hears of it at its creation, also of one that has ended before
// anyone could look at it.
#pragma once

#include <windows.h>

#include "owners.h"

namespace checker {

class StartedProcesses {
public:
    StartedProcesses();
    // The first process created since the last call, or 0; forgets the rest.
    // Where this process could not join a job of its own (a system that does
    // not nest jobs), a running child process of that file name, or 0.
    DWORD firstSinceLastCall(const char* fileName);

private:
    host::UniqueHandle job_;
    host::UniqueHandle port_;
    bool joined_ = false;
};

}  // namespace checker
