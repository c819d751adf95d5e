// The exports. Each enters the module context (all but PlugInShowCredits), calls
// the one function that does its work and returns; the module is built without
// exceptions, so nothing but the result crosses back to the host.
#include "companion/launch.h"
#include "companion/stop.h"
#include "osvardi/plugin.h"
#include "plugin/messages.h"
#include "plugin/registration.h"
#include "plugin/state.h"

namespace {

uint32_t hostWindowValue() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pluginState().hostWindow)); }

companion::LaunchedCompanion latestCompanion() {
    return {pluginState().companionProcessId, pluginState().companionProcess};
}

}  // namespace

// Host: first, and as often as it likes. 1 accepted, 0 refused (reason in PlugInGetLastError).
int32_t OSVARDI_CALL PlugInInitialize(void* hostWindow, PlugInInfo* info) {
    platform::ModuleContext context{pluginModuleState()};
    return registerHost(pluginState(), hostWindow, info);
}

// Host: last. Resets the error code; stops and frees nothing.
int32_t OSVARDI_CALL PlugInTerminate(void) {
    platform::ModuleContext context{pluginModuleState()};
    pluginState().lastError = PlugInErrorNone;
    return 1;
}

// Host: any time. Enters the module context itself, after the registry write.
int32_t OSVARDI_CALL PlugInStartActive(const PlugInStartInfo* info) {
    companion::startCompanion(companion::Side::Active, info, hostWindowValue(), pluginModuleState(), latestCompanion());
    return 1;
}

// Host: after a start. Always 0.
int32_t OSVARDI_CALL PlugInStopActive(void) {
    platform::ModuleContext context{pluginModuleState()};
    companion::requestCompanionStop(pluginState().companionProcessId);
    return 0;
}

// Host: any time. As PlugInStartActive for the client companion.
int32_t OSVARDI_CALL PlugInStartPassive(const PlugInStartInfo* info) {
    companion::startCompanion(companion::Side::Passive, info, 0, pluginModuleState(), latestCompanion());
    return 1;
}

// Host: after a start. Walks once per load: 1 the first time, 0 afterwards.
int32_t OSVARDI_CALL PlugInStopPassive(void) {
    platform::ModuleContext context{pluginModuleState()};
    return companion::requestCompanionStopOnce(pluginState().passiveStopDone, pluginState().companionProcessId);
}

// Host: any time. Outside the module context by design; shows nothing.
int32_t OSVARDI_CALL PlugInShowCredits(void) {
    pluginState().lastError = PlugInErrorNone;
    return 1;
}

// Host: any time. The stored code; not cleared.
int32_t OSVARDI_CALL PlugInGetLastError(void) {
    platform::ModuleContext context{pluginModuleState()};
    return static_cast<int32_t>(pluginState().lastError);
}

// Host: any time. Looks the message up and keeps it inside; always 1.
int32_t OSVARDI_CALL PlugInGetErrorMsg(uint32_t code) {
    platform::ModuleContext context{pluginModuleState()};
    return lookUpErrorMessage(code);
}

// Host: any time. The message in the ANSI code page.
int32_t OSVARDI_CALL PlugInGetErrorTextA(uint32_t code, char* buffer, int32_t capacity) {
    platform::ModuleContext context{pluginModuleState()};
    return copyErrorTextA(code, buffer, capacity);
}

// Host: any time. The message in UTF-16.
int32_t OSVARDI_CALL PlugInGetErrorTextW(uint32_t code, wchar_t* buffer, int32_t capacity) {
    platform::ModuleContext context{pluginModuleState()};
    return copyErrorTextW(code, buffer, capacity);
}
