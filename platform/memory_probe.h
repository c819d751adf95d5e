// Whether a range of the process's memory can be read or written, asked of the
// memory manager (VirtualQuery) rather than by touching it, so that a guard page
// stays armed and nothing races with the owner's other threads.
#pragma once

#include <stddef.h>

namespace platform {

enum class Access { Read, Write };

// True when every page of [address, address + size) is committed and allows the
// access. A null address, a guard page or a no-access page gives false.
bool isAccessible(const void* address, size_t size, Access access);

}  // namespace platform
