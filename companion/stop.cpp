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

DWORD ownerOf(HWND window) {
    DWORD owner = 0;
    return GetWindowThreadProcessId(window, &owner) != 0 ? owner : 0;
}

// Any process can create a block under the name; only a control window of the
// companion itself is sent the request.
void postStopRequest(Walk& walk) {
    platform::UniqueHandle block{OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, PLUGIN_SHARED_BLOCK_NAME)};
    if (!block) {
        platform::trace("%s: block \"%s\" not opened: %s", walk.caller, PLUGIN_SHARED_BLOCK_NAME,
                        platform::describeError(GetLastError()).text);
        return;
    }
    platform::MappedView view{MapViewOfFile(block.get(), FILE_MAP_ALL_ACCESS, 0, 0, 4)};
    if (!view) {
        platform::trace("%s: block not mapped: %s", walk.caller, platform::describeError(GetLastError()).text);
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
    PostMessageA(control, PLUGIN_STOP_REQUEST, 0, 0);
    ++walk.posted;
}  // the view is unmapped before the block is closed

BOOL CALLBACK StopRequestEnumProc(HWND window, LPARAM context) {
    Walk& walk = *reinterpret_cast<Walk*>(context);
    // Process 0 is no start yet, and also what a window whose owner cannot be read gives.
    if (walk.companionProcessId != 0 && ownerOf(window) == walk.companionProcessId) {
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
    Walk walk = {companionProcessId, caller, 0, 0};
    EnumWindows(StopRequestEnumProc, reinterpret_cast<LPARAM>(&walk));
    platform::trace("%s: %u top-level windows of process %u, %u stop requests posted", caller, walk.windows,
                    static_cast<unsigned>(companionProcessId), walk.posted);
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
