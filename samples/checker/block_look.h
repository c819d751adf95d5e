// The shared block as the module's stop opens it: absent, open under the name
// but unusable, or usable, and then the control window its first four bytes
// name. The checker looks from outside the program; its window hook looks from
// inside it, at its first top-level window, so both judge by the same look.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "first_window_record.h"
#include "osvardi/plugin.h"

namespace checker {

struct BlockLook {
    FirstWindowBlock state = kBlockAbsent;
    DWORD error = 0;  // why it is unusable
    HWND controlWindow = nullptr;
};

// Every handle is released before this returns: the look holds none. (The
// hook is built without any runtime library: no owner types, no C functions.)
// With `heldHere`, a usable block that it says this process holds no handle of
// is kBlockNotItsOwn.
inline BlockLook lookAtBlock(bool (*heldHere)(HANDLE block) = nullptr) {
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
        MEMORY_BASIC_INFORMATION memory;
        if (VirtualQuery(view, &memory, sizeof memory) == sizeof memory && memory.State == MEM_COMMIT) {
            const volatile uint8_t* bytes = static_cast<const uint8_t*>(view);
            const uint32_t stored = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
            // 32-bit window handles widen by sign extension.
            look.controlWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(stored)));
        }
        UnmapViewOfFile(view);
        if (heldHere != nullptr && !heldHere(block)) look.state = kBlockNotItsOwn;
    } else {
        look.error = GetLastError();
        look.state = kBlockUnusable;
    }
    CloseHandle(block);
    return look;
}

}  // namespace checker
