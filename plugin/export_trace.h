// What the trace says of each export call: its arguments on entry (record
// fields by name, from the copy the call works on), its result and the error
// code on return.
#pragma once

#include <stdint.h>

#include "osvardi/plugin.h"
#include "platform/host_record.h"

void traceCall(const char* name);
void traceRegistrationCall(const char* name, const void* window, const platform::HostRecord<PlugInInfo>& record);
void traceStartCall(const char* name, const platform::HostRecord<const PlugInStartInfo>& record);
void traceCodeCall(const char* name, uint32_t code);
void traceTextCall(const char* name, uint32_t code, const void* buffer, int32_t capacity);

// Traces the result with the error code as it now stands, and hands the result on.
int32_t traceResult(const char* name, int32_t result);
