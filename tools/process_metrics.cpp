#include "process_metrics.h"

#include <psapi.h>
#include <string.h>
#include <tlhelp32.h>

#include <vector>

namespace process_metrics {
namespace {

// The layout NtQuerySystemInformation fills for its handle table; the entries are
// pointer-aligned, so the array starts at the pointer's size on either architecture.
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry {
    USHORT processId;  // the low 16 bits of the owner's identifier
    USHORT creatorBackTraceIndex;
    UCHAR objectTypeIndex;
    UCHAR attributes;
    USHORT value;
    void* object;
    ULONG grantedAccess;
};

struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

QuerySystemInformation querySystemInformation() {
    static const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    return query;
}

}  // namespace

int64_t handleCount() {
    QuerySystemInformation query = querySystemInformation();
    if (query == nullptr) return -1;
    std::vector<uint8_t> buffer(1 << 16);
    LONG status;
    for (;;) {
        ULONG needed = 0;
        status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status != kStatusInfoLengthMismatch) break;
        buffer.resize(buffer.size() * 2);
    }
    if (status < 0) return -1;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const USHORT ours = static_cast<USHORT>(GetCurrentProcessId());
    int64_t count = 0;
    for (ULONG i = 0; i < table->count; ++i) count += table->entries[i].processId == ours;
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

Snapshot take() { return Snapshot{handleCount(), privateCommittedBytes(), threadCount()}; }

}  // namespace process_metrics
