#include "companion/stop.h"

#include <string.h>
#include <windows.h>

#include "osvardi/plugin.h"
#include "platform/memory_probe.h"
#include "platform/unique_resource.h"

namespace companion {
namespace {

bool isOwnedBy(HWND window, DWORD processId) {
    DWORD owner = 0;
    return GetWindowThreadProcessId(window, &owner) != 0 && owner == processId;
}

// Any process can create a block under the name; only a control window of the
// companion itself is sent the request.
void postStopRequest(DWORD companionProcessId) {
    platform::UniqueHandle block{OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, PLUGIN_SHARED_BLOCK_NAME)};
    if (!block) return;
    platform::MappedView view{MapViewOfFile(block.get(), FILE_MAP_ALL_ACCESS, 0, 0, 4)};
    if (!view) return;

    HWND control = nullptr;
    if (readControlWindow(view.get(), control) && IsWindow(control) && isOwnedBy(control, companionProcessId)) {
        PostMessageA(control, PLUGIN_STOP_REQUEST, 0, 0);
    }
}  // the view is unmapped before the block is closed

BOOL CALLBACK StopRequestEnumProc(HWND window, LPARAM context) {
    const DWORD companionProcessId = *reinterpret_cast<const uint32_t*>(context);
    if (isOwnedBy(window, companionProcessId)) postStopRequest(companionProcessId);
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

void requestCompanionStop(uint32_t companionProcessId) {
    EnumWindows(StopRequestEnumProc, reinterpret_cast<LPARAM>(&companionProcessId));
}

int32_t requestCompanionStopOnce(uint32_t& stopDone, uint32_t companionProcessId) {
    if (stopDone != 0) return 0;
    stopDone = 1;  // before the walk, whatever it finds
    requestCompanionStop(companionProcessId);
    return 1;
}

}  // namespace companion
