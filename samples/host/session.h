// Session mode: the module driven as a host drives it in use.
#pragma once

#include "plugin_module.h"

namespace host {

// Registers, runs and stops each side's companion, and terminates. 0 when every
// step did what it should, 1 otherwise.
int runSession(const Module& module);

}  // namespace host
