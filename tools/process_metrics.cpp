#include "process_metrics.h"

#include <psapi.h>
#include <string.h>
#include <tlhelp32.h>

namespace process_metrics {

// GetProcessHandleCount answers 0 under Wine 8, and asking for the system's whole
// handle table (NtQuerySystemInformation, SystemHandleInformation) crashes Wine
// 8.0's wineserver while other processes start and end. So count the handle values
// of this process that name an object, one by one; Wine hands out the lowest free ones.
int64_t handleCount() {
    int64_t count = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

uint64_t privateCommittedBytes() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    uint64_t total = 0;
    auto at = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    const auto end = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
    while (at < end) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) != sizeof region) break;
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

int threadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return count;
}

bool moduleMapped(const char* path) {
    if (GetModuleHandleA(path) != nullptr) return true;
    // The loader's list can forget a module whose image is still mapped: look at the images too.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    auto at = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    const auto end = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
    while (at < end) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) != sizeof region) break;
        if (region.Type == MEM_IMAGE && region.BaseAddress == region.AllocationBase) {
            char mapped[MAX_PATH] = {};
            if (GetMappedFileNameA(GetCurrentProcess(), region.BaseAddress, mapped, MAX_PATH) != 0) {
                // The device form (\Device\...) ends in the same file name as the DOS path.
                const char* name = strrchr(mapped, '\\');
                const char* wanted = strrchr(path, '\\');
                if (name != nullptr && wanted != nullptr && lstrcmpiA(name, wanted) == 0) return true;
            }
        }
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return false;
}

uint64_t busyHeapBytes() {
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(sizeof heaps / sizeof heaps[0], heaps);
    uint64_t total = 0;
    for (DWORD i = 0; i < count && i < sizeof heaps / sizeof heaps[0]; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

Snapshot take() { return Snapshot{handleCount(), privateCommittedBytes(), threadCount()}; }

}  // namespace process_metrics
