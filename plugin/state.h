// The module-wide state: one per load, zero at load, never reset.
#pragma once

#include <stdint.h>

#include "osvardi/plugin.h"
#include "platform/module_context.h"
#include "platform/unique_resource.h"

// The module's application object; it owns the name that captions its boxes.
// It lives beside the state, all zero until its name is first asked for, so
// that its name buffer takes no room in the image.
class PlugInApp : public platform::Application {};

// Everything that lives exactly as long as one load. It is constant-initialized
// and nothing in it has a destructor, so the runtime runs no code for it at load
// and registers no exit work; the attach sets it up and the detach releases what
// it holds.
struct PlugInState {
    void* hostWindow = nullptr;             // window of the latest successful registration
    uint32_t companionProcessId = 0;        // companion of the latest successful start, either side
    platform::KeptHandle companionProcess;  // that companion's process, held until replaced or unload
    uint32_t lastError = 0;                 // outcome of the latest PlugInInitialize, PlugInTerminate or PlugInShowCredits
    // PlugInStopPassive has run in this load: set by the first call, even one
    // before any passive start, which so uses up the load's one passive stop.
    uint32_t passiveStopDone = 0;
    platform::ModuleState module;           // instance, thread slot and trace switch: the one every export makes current
};

PlugInState& pluginState();
