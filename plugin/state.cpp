#include "plugin/state.h"

#include "companion/stop.h"

int32_t stopPassiveOnce(PlugInState& state) {
    if (state.passiveStopDone != 0) return 0;
    state.passiveStopDone = 1;  // set before the walk, whatever it finds
    companion::requestCompanionStop(state.companionProcessId);
    return 1;
}
