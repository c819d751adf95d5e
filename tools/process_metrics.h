// Figures of the calling process that a leak or a lingering module would move:
// handles, private committed memory, heap blocks in use, threads, and whether a
// module is mapped.
// Shared by the benchmark host and the soak tests; written for 32- and 64-bit.
#pragma once

#include <windows.h>

#include <stdint.h>

namespace process_metrics {

// Handles the process holds (values below 0x10000 that name an object).
int64_t handleCount();

// Bytes of committed private memory (heaps, stacks, private allocations), summed
// over the address space with VirtualQuery.
uint64_t privateCommittedBytes();

// Bytes of the busy blocks of all the process's heaps, each heap walked under
// its lock: a few hundred bytes that committed pages cannot show.
uint64_t busyHeapBytes();

// Threads of the process, from a thread snapshot.
int threadCount();

// True when any module of the process is mapped from this path (case ignored).
bool moduleMapped(const char* path);

struct Snapshot {
    int64_t handles;
    uint64_t privateBytes;
    int threads;
};
Snapshot take();

}  // namespace process_metrics
