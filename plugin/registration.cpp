#include "plugin/registration.h"

#include <windows.h>

#include "platform/memory_probe.h"

namespace {

// Readable and writable, a real window, and at least as large as our record.
bool isUsable(void* window, const PlugInInfo* record) {
    using platform::Access;
    return platform::isAccessible(record, sizeof(PlugInInfo), Access::Read) &&
           platform::isAccessible(record, sizeof(PlugInInfo), Access::Write) &&
           IsWindow(static_cast<HWND>(window)) && record->recordSize >= sizeof(PlugInInfo);
}

void writeAnswer(PlugInInfo& record) {
    record.moduleValue1 = 0xFFFFFFFFu;
    record.moduleValue2 = 0;
    record.moduleValue3 = 2;
    record.moduleValue4 = 0;
    record.moduleValue5 = 2;
    for (size_t i = 0; i < sizeof PlugInClassId; ++i) record.classId[i] = PlugInClassId[i];
}

}  // namespace

int32_t registerHost(PlugInState& state, void* window, PlugInInfo* record) {
    if (!isUsable(window, record)) {
        state.lastError = PlugInErrorParameter;
        return 0;
    }
    // The host reads our version back even when its own is refused.
    const uint32_t hostVersion = record->interfaceVersion;
    record->interfaceVersion = PlugInInterfaceVersion;
    if (hostVersion > PlugInInterfaceVersion) {
        state.lastError = PlugInErrorVersion;
        return 0;
    }
    writeAnswer(*record);
    state.lastError = PlugInErrorNone;
    state.hostWindow = window;
    return 1;
}
