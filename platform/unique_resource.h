// Move-only owners for the handle kinds the module opens. Each closes what it
// owns when it goes out of scope, so locals are released in the reverse order of
// their declaration on every path.
#pragma once

#include <windows.h>

namespace platform {

template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value_(value) {}
    ~UniqueResource() {
        if (value_ != Traits::invalid()) Traits::close(value_);
    }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    // Moved by construction only: an owner is made where its handle is had and
    // handed on whole (KeptHandle::replace), never assigned over another.
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}

    explicit operator bool() const { return value_ != Traits::invalid(); }
    Value get() const { return value_; }
    Value release() {
        Value value = value_;
        value_ = Traits::invalid();
        return value;
    }

private:
    Value value_ = Traits::invalid();
};

// Kernel handles whose failure value is null (processes, threads, file mappings).
// Files, whose failure value is INVALID_HANDLE_VALUE, would need traits of their own.
struct HandleTraits {
    using Value = HANDLE;
    static Value invalid() { return nullptr; }
    static void close(Value value) { CloseHandle(value); }
};

struct KeyTraits {
    using Value = HKEY;
    static Value invalid() { return nullptr; }
    static void close(Value value) { RegCloseKey(value); }
};

struct MappedViewTraits {
    using Value = void*;
    static Value invalid() { return nullptr; }
    static void close(Value value) { UnmapViewOfFile(value); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueKey = UniqueResource<KeyTraits>;
using MappedView = UniqueResource<MappedViewTraits>;

// A kernel handle kept in the module's static per-load state. It has no
// destructor, so the runtime registers no exit work for it at load: its owner
// empties it at unload. Each swap is one interlocked exchange, so every handle
// it held is closed exactly once, even when two host threads replace it at once.
class KeptHandle {
public:
    void replace(UniqueHandle next) {
        UniqueHandle previous{static_cast<HANDLE>(InterlockedExchangePointer(&value_, next.release()))};
    }  // the previous handle, if any, is closed here
    void close() { replace(UniqueHandle{}); }

private:
    void* volatile value_ = nullptr;
};

}  // namespace platform
