// Load and unload. DllMain is the image's entry point: no C runtime runs before
// or after it. Only what must happen under the loader lock happens here: the
// thread slot of the module context and the trace switch, nothing else.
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
        return platform::attachModule(g_state.module, instance, g_application) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        g_state.companionProcess.close();  // the companion itself runs on
        platform::detachModule(g_state.module);
        return TRUE;
    default:
        return TRUE;
    }
}
