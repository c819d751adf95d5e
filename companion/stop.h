// Asking the companion launched last to stop.
#pragma once

#include <stdint.h>

namespace companion {

// Walks the top-level windows; for each one of companionProcessId, reads the
// companion's control window from the shared block and posts it the stop
// request, provided that window belongs to the same process.
void requestCompanionStop(uint32_t companionProcessId);

// The passive stop: walks as requestCompanionStop the first time stopDone is
// seen at 0, and sets it first. Returns 1 when it walked, 0 otherwise.
int32_t requestCompanionStopOnce(uint32_t& stopDone, uint32_t companionProcessId);

}  // namespace companion
