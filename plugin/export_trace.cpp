/*
 * Words the trace lines for the exports, which call in here on entry and again with their result.
 * Host records are described from their HostRecord copy, and window and buffer pointers are
 * printed as addresses without being followed.
 */
#include "plugin/export_trace.h"

#include "platform/trace.h"
#include "plugin/state.h"

void traceCall(const char* name) { platform::trace("%s: called", name); }

void traceRegistrationCall(const char* name, const void* window, const platform::HostRecord<PlugInInfo>& record) {
    const void* address = record.address();
    // An unreadable record has no fields to show, so only its address is traced and copy() is left
    // alone.
    if (!record.readable()) {
        platform::trace("%s: window %p, record %p (not readable)", name, window, address);
        return;
    }
    const PlugInInfo& copy = record.copy();
    platform::trace("%s: window %p, record %p (recordSize %u, interfaceVersion 0x%x)", name, window, address,
                    copy.recordSize, copy.interfaceVersion);
}

void traceStartCall(const char* name, const platform::HostRecord<const PlugInStartInfo>& record) {
    const void* address = record.address();
    if (!record.readable()) {
        platform::trace("%s: record %p (not readable)", name, address);
        return;
    }
    const PlugInStartInfo& copy = record.copy();
    const uint8_t* host = reinterpret_cast<const uint8_t*>(&copy.hostAddress);
    platform::trace("%s: record %p (hostAddress %u.%u.%u.%u, launchValue 0x%x, launchNumber %u)", name, address,
                    host[0], host[1], host[2], host[3], copy.launchValue, static_cast<uint32_t>(copy.launchNumber));
}

void traceCodeCall(const char* name, uint32_t code) { platform::trace("%s: code %u", name, code); }

void traceTextCall(const char* name, uint32_t code, const void* buffer, int32_t capacity) {
    platform::trace("%s: code %u, buffer %p, capacity %d", name, code, buffer, capacity);
}

int32_t traceResult(const char* name, int32_t result) {
    // The exports pass their work as the result argument, so it has finished before lastError is
    // read here.
    platform::trace("%s: result %d, error code %u", name, result, pluginState().lastError);
    return result;
}
