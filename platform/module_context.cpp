#include "platform/module_context.h"

#include "platform/module_file.h"
#include "platform/trace.h"

namespace platform {
namespace {

// The one link from the layer to the load's state; everything else is there.
ModuleState* g_attached = nullptr;

DWORD currentStateSlot() { return g_attached != nullptr ? g_attached->threadSlot : TLS_OUT_OF_INDEXES; }

// TlsGetValue and TlsSetValue touch the thread's last-error value; callers may
// still need it (a failed process creation is reported by its code).
class LastErrorKeeper {
public:
    LastErrorKeeper() : error_(GetLastError()) {}
    ~LastErrorKeeper() { SetLastError(error_); }

private:
    DWORD error_;
};

void traceSlotNotSet(const char* step) {
    traceFailure(GetLastError(), "module context not %s: TlsSetValue failed", step);
}

}  // namespace

const wchar_t* Application::name() {
    if (!named_) {
        moduleFileStem(instance_, name_, sizeof name_ / sizeof name_[0]);
        named_ = true;
    }
    return name_;
}

bool attachModule(ModuleState& state, HINSTANCE instance, Application& application) {
    state.threadSlot = TlsAlloc();
    if (state.threadSlot == TLS_OUT_OF_INDEXES) return false;
    application.attach(instance);
    state.instance = instance;
    state.application = &application;
    g_attached = &state;
    return true;
}

void detachModule(ModuleState& state) {
    if (state.threadSlot != TLS_OUT_OF_INDEXES) TlsFree(state.threadSlot);
    if (g_attached == &state) g_attached = nullptr;
    state = ModuleState{};
}

const ModuleState* attachedModuleState() { return g_attached; }

ModuleState* currentModuleState() {
    LastErrorKeeper keep;
    return static_cast<ModuleState*>(TlsGetValue(currentStateSlot()));
}

// A state that is not attached has no slot: TlsSetValue then fails and nothing changes.
ModuleContext::ModuleContext(ModuleState& state) : slot_(state.threadSlot) {
    LastErrorKeeper keep;
    previous_ = TlsGetValue(slot_);
    entered_ = TlsSetValue(slot_, &state) != FALSE;
    if (!entered_) traceSlotNotSet("entered");
}

ModuleContext::~ModuleContext() {
    LastErrorKeeper keep;
    if (entered_ && !TlsSetValue(slot_, previous_)) traceSlotNotSet("left");
}

}  // namespace platform
