// Launching a companion program from the module's own directory.
#pragma once

#include <stdint.h>

#include "osvardi/plugin.h"
#include "platform/module_context.h"
#include "platform/unique_resource.h"

namespace companion {

enum class Side {
    Active,   // server companion, handed the host window too
    Passive,  // client companion; a failed launch is shown to the user
};

// Where a successful launch leaves the companion: the stops look for its
// process identifier, and holding its handle keeps that identifier from
// passing to another process meanwhile.
struct LaunchedCompanion {
    uint32_t& processId;
    platform::KeptHandle& process;
};

// The whole start of one side. A record that cannot be read is refused with
// ERROR_INVALID_PARAMETER before anything is written. Otherwise HostIP is
// written in the caller's context; then, in the module's context, the side's
// companion beside the module is launched and recorded in `launched`. On a
// failure the passive side shows the error code in the module's box.
void startCompanion(Side side, const PlugInStartInfo* info, uint32_t hostWindow, platform::ModuleState& module,
                    const LaunchedCompanion& launched);

}  // namespace companion
