// A record that the host owns, read once: probed, then copied byte for byte.
// Everything after that (the checks, the trace, the work) uses the copy, so all
// of it sees the same values however the host's other threads change the record
// meanwhile, and no field is read through a pointer that the host may have
// placed at any byte offset.
#pragma once

#include <string.h>

#include "platform/memory_probe.h"

namespace platform {

// The record's type without const, for the copy. Our own: the module is built
// for processors that have no C++ library here.
template <typename T>
struct WithoutConst {
    using Type = T;
};
template <typename T>
struct WithoutConst<const T> {
    using Type = T;
};

template <typename Record>
class HostRecord {
public:
    using Copy = typename WithoutConst<Record>::Type;

    explicit HostRecord(Record* address)
        : address_(address), readable_(isAccessible(address, sizeof(Copy), Access::Read)) {
        // Copied as bytes: the host's pointer promises no alignment.
        if (readable_) memcpy(&copy_, static_cast<const void*>(address), sizeof copy_);
    }
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;

    // Where the host keeps the record; only for probing and for writing an answer.
    Record* address() const { return address_; }
    bool readable() const { return readable_; }
    // The bytes as they were when read; all zero when the record was not readable.
    const Copy& copy() const { return copy_; }

private:
    Record* address_;
    bool readable_;
    Copy copy_ = {};
};

}  // namespace platform
