// The exports. Each enters the module context (all but PlugInShowCredits), calls
// the one function that does its work, traces its call and result, and returns;
// the module is built without exceptions, so nothing but the result crosses
// back to the host.
#include "companion/launch.h"
#include "companion/stop.h"
#include "osvardi/plugin.h"
#include "plugin/export_trace.h"
#include "plugin/messages.h"
#include "plugin/registration.h"
#include "plugin/state.h"

namespace {

using StartRecord = platform::HostRecord<const PlugInStartInfo>;

uint32_t hostWindowValue() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pluginState().hostWindow)); }

void start(companion::Side side, const StartRecord& record, uint32_t hostWindow) {
    PlugInState& state = pluginState();
    companion::LaunchedCompanion latest{state.companionProcessId, state.companionProcess};
    companion::startCompanion(side, record, hostWindow, state.module, latest);
}

}  // namespace

// Each export that takes a host record reads it once, here; the trace and the
// work both use that copy.
int32_t OSVARDI_CALL PlugInInitialize(void* hostWindow, PlugInInfo* info) {
    platform::ModuleContext context{pluginState().module};
    const platform::HostRecord<PlugInInfo> record{info};
    traceRegistrationCall(__func__, hostWindow, record);
    return traceResult(__func__, registerHost(pluginState(), hostWindow, record));
}

int32_t OSVARDI_CALL PlugInTerminate(void) {
    platform::ModuleContext context{pluginState().module};
    traceCall(__func__);
    pluginState().lastError = PlugInErrorNone;
    return traceResult(__func__, 1);
}

// Enters the module context itself, after the registry write.
int32_t OSVARDI_CALL PlugInStartActive(const PlugInStartInfo* info) {
    const StartRecord record{info};
    traceStartCall(__func__, record);
    start(companion::Side::Active, record, hostWindowValue());
    return traceResult(__func__, 1);
}

int32_t OSVARDI_CALL PlugInStopActive(void) {
    platform::ModuleContext context{pluginState().module};
    traceCall(__func__);
    companion::requestCompanionStop(pluginState().companionProcessId, __func__);
    return traceResult(__func__, 0);
}

int32_t OSVARDI_CALL PlugInStartPassive(const PlugInStartInfo* info) {
    const StartRecord record{info};
    traceStartCall(__func__, record);
    start(companion::Side::Passive, record, 0);
    return traceResult(__func__, 1);
}

int32_t OSVARDI_CALL PlugInStopPassive(void) {
    platform::ModuleContext context{pluginState().module};
    traceCall(__func__);
    return traceResult(__func__, companion::requestCompanionStopOnce(pluginState().passiveStopDone,
                                                                    pluginState().companionProcessId, __func__));
}

// Outside the module context by design; shows nothing.
int32_t OSVARDI_CALL PlugInShowCredits(void) {
    traceCall(__func__);
    pluginState().lastError = PlugInErrorNone;
    return traceResult(__func__, 1);
}

int32_t OSVARDI_CALL PlugInGetLastError(void) {
    platform::ModuleContext context{pluginState().module};
    traceCall(__func__);
    return traceResult(__func__, static_cast<int32_t>(pluginState().lastError));
}

int32_t OSVARDI_CALL PlugInGetErrorMsg(uint32_t code) {
    platform::ModuleContext context{pluginState().module};
    traceCodeCall(__func__, code);
    return traceResult(__func__, lookUpErrorMessage(code));
}

int32_t OSVARDI_CALL PlugInGetErrorTextA(uint32_t code, char* buffer, int32_t capacity) {
    platform::ModuleContext context{pluginState().module};
    traceTextCall(__func__, code, buffer, capacity);
    return traceResult(__func__, copyErrorTextA(code, buffer, capacity));
}

int32_t OSVARDI_CALL PlugInGetErrorTextW(uint32_t code, wchar_t* buffer, int32_t capacity) {
    platform::ModuleContext context{pluginState().module};
    traceTextCall(__func__, code, buffer, capacity);
    return traceResult(__func__, copyErrorTextW(code, buffer, capacity));
}
