// The module-wide state: one per load, zero at load, never reset.
#pragma once

#include <stdint.h>

#include "osvardi/plugin.h"
#include "platform/module_context.h"
#include "platform/unique_resource.h"

// Lives exactly as long as one load. Nothing in it has a destructor, so the
// runtime registers no exit work at load; the detach releases what it holds.
struct PlugInState {
    void* hostWindow;                     // window of the latest successful registration
    uint32_t companionProcessId;          // companion of the latest successful start, either side
    platform::KeptHandle companionProcess;  // that companion's process, held until replaced or unload
    uint32_t lastError;                   // outcome of the latest PlugInInitialize, PlugInTerminate or PlugInShowCredits
    uint32_t passiveStopDone;             // PlugInStopPassive has run in this load
};

PlugInState& pluginState();

// The module's own module state: the one every export makes current.
platform::ModuleState& pluginModuleState();
