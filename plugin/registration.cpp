#include "plugin/registration.h"

#include <stddef.h>
#include <string.h>
#include <windows.h>

#include "platform/memory_probe.h"

namespace {

// Readable and writable, a real window, and at least as large as our record.
bool isUsable(void* window, const platform::HostRecord<PlugInInfo>& record) {
    return record.readable() &&
           platform::isAccessible(record.address(), sizeof(PlugInInfo), platform::Access::Write) &&
           IsWindow(static_cast<HWND>(window)) && record.copy().recordSize >= sizeof(PlugInInfo);
}

void fillAnswer(PlugInInfo& answer) {
    answer.moduleValue1 = 0xFFFFFFFFu;
    answer.moduleValue2 = 0;
    answer.moduleValue3 = 2;
    answer.moduleValue4 = 0;
    answer.moduleValue5 = 2;
    for (size_t i = 0; i < sizeof PlugInClassId; ++i) answer.classId[i] = PlugInClassId[i];
}

// Writes the answer's bytes [begin, end) into the host's record, byte for byte:
// the host may place its record at any address.
void writeAnswer(PlugInInfo* host, const PlugInInfo& answer, size_t begin, size_t end) {
    memcpy(reinterpret_cast<unsigned char*>(host) + begin, reinterpret_cast<const unsigned char*>(&answer) + begin,
           end - begin);
}

}  // namespace

int32_t registerHost(PlugInState& state, void* window, const platform::HostRecord<PlugInInfo>& record) {
    if (!isUsable(window, record)) {
        state.lastError = PlugInErrorParameter;
        return 0;
    }
    PlugInInfo answer = record.copy();
    const uint32_t hostVersion = answer.interfaceVersion;
    answer.interfaceVersion = PlugInInterfaceVersion;
    if (hostVersion > PlugInInterfaceVersion) {
        // The host reads our version back even when its own is refused.
        writeAnswer(record.address(), answer, offsetof(PlugInInfo, interfaceVersion),
                    offsetof(PlugInInfo, moduleValue1));
        state.lastError = PlugInErrorVersion;
        return 0;
    }
    fillAnswer(answer);
    writeAnswer(record.address(), answer, offsetof(PlugInInfo, interfaceVersion), offsetof(PlugInInfo, reserved));
    state.lastError = PlugInErrorNone;
    state.hostWindow = window;
    return 1;
}
