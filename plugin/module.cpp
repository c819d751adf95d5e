// Load and unload. DllMain is the image's entry point: no C runtime runs before
// or after it. Only what must happen under the loader lock happens here: the
// thread slot of the module context, the trace switch, and the open of the
// directory the module is being loaded from, whose path names it surely only
// now; nothing else.
#include <windows.h>

#include "platform/trace.h"
#include "plugin/state.h"

namespace {

PlugInState g_state;
PlugInApp g_application;

}  // namespace

PlugInState& pluginState() { return g_state; }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        platform::startTrace(g_state.module);
        if (!platform::attachModule(g_state.module, instance, g_application)) return FALSE;
        g_state.module.loadedFrom.hold(instance);
        return TRUE;
    case DLL_PROCESS_DETACH:
        g_state.companionProcess.close();  // the companion itself runs on
        g_state.module.loadedFrom.release();
        platform::detachModule(g_state.module);
        return TRUE;
    default:
        return TRUE;
    }
}
