// Asking the companion launched last to stop.
#pragma once

#include <stdint.h>
#include <windows.h>

namespace companion {

// Reads the control window named in bytes 0-3 of a mapped view of the shared
// block. False when those bytes are not committed and readable: the block then
// counts as absent.
bool readControlWindow(const void* view, HWND& control);

// Walks the top-level windows; for each one of companionProcessId, reads the
// companion's control window from the shared block and posts it the stop
// request, provided that window belongs to the same process. When the process
// owns no top-level window (yet), the control window is asked once all the
// same. Process 0 (no companion launched) is never looked for.
// `caller` names the export in the trace.
void requestCompanionStop(uint32_t companionProcessId, const char* caller);

// The passive stop: walks as requestCompanionStop the first time stopDone is
// seen at 0, and sets it first, whether or not a companion was launched: a
// stop before any start spends it too. Returns 1 when it walked, 0 otherwise.
int32_t requestCompanionStopOnce(uint32_t& stopDone, uint32_t companionProcessId, const char* caller);

}  // namespace companion
