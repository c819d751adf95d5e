// The shared block as the module's stop opens it: absent, open under the name
// but unusable, or usable, and then the control window its first four bytes
// name. The checker looks from outside the program; its window hook looks from
// inside it, at its first top-level window, so both judge by the same look.
#pragma once

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include "first_window_table.h"
#include "osvardi/plugin.h"

namespace checker {

struct BlockLook {
    FirstWindowBlock state = kBlockAbsent;
    DWORD error = 0;  // why it is unusable
    HWND controlWindow = nullptr;
};

// Every handle is released before this returns: the look holds none. (The
// hook is built without the C++ runtime's unwinding, so no owner types here.)
inline BlockLook lookAtBlock() {
    BlockLook look;
    HANDLE block = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, PLUGIN_SHARED_BLOCK_NAME);
    if (block == nullptr) {
        look.error = GetLastError();
        look.state = look.error == ERROR_FILE_NOT_FOUND ? kBlockAbsent : kBlockUnusable;
        return look;
    }
    if (void* view = MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, 4)) {
        look.state = kBlockUsable;
        // Reserved pages that were never committed cannot be read on Windows.
        MEMORY_BASIC_INFORMATION memory = {};
        if (VirtualQuery(view, &memory, sizeof memory) == sizeof memory && memory.State == MEM_COMMIT) {
            int32_t stored;
            memcpy(&stored, view, sizeof stored);
            // 32-bit window handles widen by sign extension.
            look.controlWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(stored));
        }
        UnmapViewOfFile(view);
    } else {
        look.error = GetLastError();
        look.state = kBlockUnusable;
    }
    CloseHandle(block);
    return look;
}

}  // namespace checker
