// Launching a companion program from the module's own directory.
#pragma once

#include <stdint.h>

#include "osvardi/plugin.h"

namespace companion {

enum class Side {
    Active,   // server companion, handed the host window too
    Passive,  // client companion; a failed launch is shown to the user
};

// Writes the dotted host address as HostIP when the settings key exists.
// Runs outside the module context.
void recordHostAddress(const PlugInStartInfo& info);

// Launches the side's companion beside the module that is current on the calling
// thread. On success companionProcessId names the new process; on failure it is
// left alone and the passive side shows the error code in a message box.
void startCompanion(Side side, const PlugInStartInfo& info, uint32_t hostWindow, uint32_t& companionProcessId);

}  // namespace companion
