#include "companion/stop.h"

#include <string.h>
#include <windows.h>

#include "osvardi/plugin.h"
#include "platform/memory_probe.h"
#include "platform/trace.h"
#include "platform/unique_resource.h"

namespace companion {
namespace {

// One stop call's walk over the top-level windows.
struct Walk {
    DWORD companionProcessId;
    const char* caller;  // the export, for the trace
    unsigned windows;    // of the companion
    unsigned posted;
};

const char* countedNoun(unsigned count, const char* one, const char* many) { return count == 1 ? one : many; }

DWORD ownerOf(HWND window) {
    DWORD owner = 0;
    return GetWindowThreadProcessId(window, &owner) != 0 ? owner : 0;
}

// Any process can create a block under the name; only a control window of the
// companion itself is sent the request.
void postStopRequest(Walk& walk) {
    platform::UniqueHandle block{OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, PLUGIN_SHARED_BLOCK_NAME)};
    if (!block) {
        platform::traceFailure(GetLastError(), "%s: block \"%s\" not opened", walk.caller, PLUGIN_SHARED_BLOCK_NAME);
        return;
    }
    platform::MappedView view{MapViewOfFile(block.get(), FILE_MAP_ALL_ACCESS, 0, 0, 4)};
    if (!view) {
        platform::traceFailure(GetLastError(), "%s: block not mapped", walk.caller);
        return;
    }
    HWND control = nullptr;
    if (!readControlWindow(view.get(), control)) {
        platform::trace("%s: block not readable", walk.caller);
        return;
    }
    if (!IsWindow(control)) {
        platform::trace("%s: block names %p, which is no window", walk.caller, static_cast<void*>(control));
        return;
    }
    const DWORD owner = ownerOf(control);
    if (owner != walk.companionProcessId) {
        platform::trace("%s: block names window %p of process %u, not of the companion", walk.caller,
                        static_cast<void*>(control), static_cast<unsigned>(owner));
        return;
    }
    if (!PostMessageA(control, PLUGIN_STOP_REQUEST, 0, 0)) {
        platform::traceFailure(GetLastError(), "%s: stop request to window %p not posted", walk.caller,
                               static_cast<void*>(control));
        return;
    }
    ++walk.posted;
}  // the view is unmapped before the block is closed

BOOL CALLBACK StopRequestEnumProc(HWND window, LPARAM context) {
    Walk& walk = *reinterpret_cast<Walk*>(context);
    // The walk never looks for process 0, which a window whose owner cannot be read gives.
    if (ownerOf(window) == walk.companionProcessId) {
        ++walk.windows;
        postStopRequest(walk);
    }
    return TRUE;  // every window is looked at
}

}  // namespace

bool readControlWindow(const void* view, HWND& control) {
    // Any process can make the block of reserved pages only; reading those would fault.
    if (!platform::isAccessible(view, 4, platform::Access::Read)) return false;
    int32_t stored;
    memcpy(&stored, view, sizeof stored);
    // Window handles shared across 32- and 64-bit processes widen by sign extension.
    control = reinterpret_cast<HWND>(static_cast<intptr_t>(stored));
    return true;
}

void requestCompanionStop(uint32_t companionProcessId, const char* caller) {
    if (companionProcessId == 0) {
        platform::trace("%s: no companion launched in this load: nothing to stop", caller);
        return;
    }
    Walk walk = {companionProcessId, caller, 0, 0};
    EnumWindows(StopRequestEnumProc, reinterpret_cast<LPARAM>(&walk));
    if (walk.windows == 0) {
        // A companion can be stopped from the moment its block names its control
        // window, before its first top-level window exists: that window is asked
        // once, provided it is the companion's own.
        platform::trace("%s: no top-level window of process %u: asking the control window in the block", caller,
                        static_cast<unsigned>(companionProcessId));
        postStopRequest(walk);
    }
    platform::trace("%s: %u %s of process %u, %u %s posted", caller, walk.windows,
                    countedNoun(walk.windows, "top-level window", "top-level windows"),
                    static_cast<unsigned>(companionProcessId), walk.posted,
                    countedNoun(walk.posted, "stop request", "stop requests"));
}

int32_t requestCompanionStopOnce(uint32_t& stopDone, uint32_t companionProcessId, const char* caller) {
    if (stopDone != 0) {
        platform::trace("%s: already walked once in this load", caller);
        return 0;
    }
    stopDone = 1;  // before the walk, whatever it finds
    requestCompanionStop(companionProcessId, caller);
    return 1;
}

}  // namespace companion
