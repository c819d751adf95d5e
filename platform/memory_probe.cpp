/*
 * Walks the range one VirtualQuery region at a time and gives up at the first that is not
 * committed or denies the access.
 */
#include "platform/memory_probe.h"

#include <stdint.h>
#include <windows.h>

namespace platform {
namespace {

bool allows(DWORD protection, Access access) {
    // PAGE_GUARD is set beside an access bit such as PAGE_READWRITE, so it must be ruled out
    // before those bits are tested.
    if ((protection & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const DWORD readable = writable | PAGE_READONLY | PAGE_EXECUTE_READ;
    return (protection & (access == Access::Write ? writable : readable)) != 0;
}

}  // namespace

bool isAccessible(const void* address, size_t size, Access access) {
    uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    // Refuses a range that wraps past the top of the address space; size 0 at a non-null address
    // passes without a query.
    if (begin == 0 || begin + size < begin) return false;
    uintptr_t end = begin + size;
    for (uintptr_t at = begin; at < end;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) != sizeof region) return false;
        if (region.State != MEM_COMMIT || !allows(region.Protect, access)) return false;
        uintptr_t regionEnd = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        // Without progress the loop would never end.
        if (regionEnd <= at) return false;
        at = regionEnd;
    }
    return true;
}

}  // namespace platform
