// Asking the companion launched last to stop.
#pragma once

#include <stdint.h>

namespace companion {

// Walks the top-level windows; for each one of companionProcessId, reads the
// companion's control window from the shared block and posts it the stop
// request, provided that window belongs to the same process.
void requestCompanionStop(uint32_t companionProcessId);

}  // namespace companion
