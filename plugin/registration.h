// The registration handshake.
#pragma once

#include "platform/host_record.h"
#include "plugin/state.h"

// Checks window and record, negotiates the interface version and answers the
// record. Every check reads the copy; the host's record is only written, with
// the answer, once it is known to be usable. Returns 1 on acceptance, 0 on
// refusal; leaves the outcome in lastError.
int32_t registerHost(PlugInState& state, void* window, const platform::HostRecord<PlugInInfo>& record);
