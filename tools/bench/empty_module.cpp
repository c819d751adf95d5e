// The benchmark's reference module, built as the module is built: no C runtime,
// its own DllMain as the entry point, the module's load configuration, and the
// module's three system DLLs. It exports the registration entry point, which
// makes one call into each of those DLLs (so that they are bound as the
// module's are) and registers nothing, so a load of it costs what the loader
// costs: the limit the module's load is measured against.
#include <stdint.h>
#include <windows.h>

#include "osvardi/plugin.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The header's own prototype: a host calls it through PlugInInitializeFn.
extern "C" int32_t OSVARDI_CALL PlugInInitialize(void* window, PlugInInfo*) {
    IsWindow(static_cast<HWND>(window));  // user32
    RegCloseKey(nullptr);                 // advapi32: nothing to close
    SetLastError(ERROR_SUCCESS);          // kernel32
    return 0;
}
