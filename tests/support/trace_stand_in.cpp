// A stand-in for the module that writes debug output from its exports, for the
// sample host's --trace: it writes only when OSVARDI_TRACE=1 reached it, one
// line with the trace's prefix and one without, which the host must drop.
// OSVARDI_STAND_IN_REFUSE=1 makes it refuse the registration.
#include <windows.h>

#include <string.h>

#include "osvardi/plugin.h"

namespace {

bool environmentIs(const char* name, const char* value) {
    char text[8] = {};
    DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    return length > 0 && length < sizeof text && strcmp(text, value) == 0;
}

void trace(const char* line) {
    if (environmentIs("OSVARDI_TRACE", "1")) OutputDebugStringA(line);
}

}  // namespace

extern "C" {

__declspec(dllexport) int32_t OSVARDI_CALL PlugInInitialize(void*, PlugInInfo*) {
    trace("Osvardi: stand-in PlugInInitialize\n");
    trace("not the trace: PlugInInitialize\n");
    return environmentIs("OSVARDI_STAND_IN_REFUSE", "1") ? 0 : 1;
}
__declspec(dllexport) int32_t OSVARDI_CALL PlugInGetLastError(void) {
    trace("Osvardi: stand-in PlugInGetLastError");  // a line may come without its line end
    return 0;
}
__declspec(dllexport) int32_t OSVARDI_CALL PlugInTerminate(void) { return 1; }
__declspec(dllexport) int32_t OSVARDI_CALL PlugInStartActive(const PlugInStartInfo*) { return 1; }
__declspec(dllexport) int32_t OSVARDI_CALL PlugInStopActive(void) { return 0; }
__declspec(dllexport) int32_t OSVARDI_CALL PlugInStartPassive(const PlugInStartInfo*) { return 1; }
__declspec(dllexport) int32_t OSVARDI_CALL PlugInStopPassive(void) { return 1; }
__declspec(dllexport) int32_t OSVARDI_CALL PlugInShowCredits(void) { return 1; }
__declspec(dllexport) int32_t OSVARDI_CALL PlugInGetErrorMsg(uint32_t) { return 1; }

}  // extern "C"
