// The module-wide state: one per load, zero at load, never reset.
#pragma once

#include <stdint.h>

#include "osvardi/plugin.h"
#include "platform/module_context.h"

struct PlugInState {
    void* hostWindow;             // window of the latest successful registration
    uint32_t companionProcessId;  // companion of the latest successful start, either side
    uint32_t lastError;           // outcome of the latest PlugInInitialize, PlugInTerminate or PlugInShowCredits
    uint32_t passiveStopDone;     // PlugInStopPassive has run in this load
};

PlugInState& pluginState();

// The module's own module state: the one every export makes current.
platform::ModuleState& pluginModuleState();
