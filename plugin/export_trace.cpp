#include "plugin/export_trace.h"

#include "platform/memory_probe.h"
#include "platform/trace.h"
#include "plugin/state.h"

namespace {

bool readable(const void* record, size_t size) {
    return platform::isAccessible(record, size, platform::Access::Read);
}

}  // namespace

void traceCall(const char* name) { platform::trace("%s: called", name); }

void traceRegistrationCall(const char* name, const void* window, const PlugInInfo* record) {
    if (!platform::tracing()) return;
    if (!readable(record, sizeof *record)) {
        platform::trace("%s: window %p, record %p (not readable)", name, window, record);
        return;
    }
    platform::trace("%s: window %p, record %p (recordSize %u, interfaceVersion 0x%x)", name, window,
                    record, record->recordSize, record->interfaceVersion);
}

void traceStartCall(const char* name, const PlugInStartInfo* record) {
    if (!platform::tracing()) return;
    if (!readable(record, sizeof *record)) {
        platform::trace("%s: record %p (not readable)", name, record);
        return;
    }
    const uint8_t* address = reinterpret_cast<const uint8_t*>(&record->hostAddress);
    platform::trace("%s: record %p (hostAddress %u.%u.%u.%u, launchValue 0x%x, launchNumber %u)", name,
                    record, address[0], address[1], address[2], address[3], record->launchValue,
                    static_cast<uint32_t>(record->launchNumber));
}

void traceCodeCall(const char* name, uint32_t code) { platform::trace("%s: code %u", name, code); }

void traceTextCall(const char* name, uint32_t code, const void* buffer, int32_t capacity) {
    platform::trace("%s: code %u, buffer %p, capacity %d", name, code, buffer, capacity);
}

int32_t traceResult(const char* name, int32_t result) {
    platform::trace("%s: result %d, error code %u", name, result, pluginState().lastError);
    return result;
}
