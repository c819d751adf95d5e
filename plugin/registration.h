// The registration handshake.
#pragma once

#include "plugin/state.h"

// Checks window and record, negotiates the interface version and answers the
// record. Returns 1 on acceptance, 0 on refusal; leaves the outcome in lastError.
int32_t registerHost(PlugInState& state, void* window, PlugInInfo* record);
