#include "platform/module_context.h"

#include "platform/module_file.h"

namespace platform {
namespace {

DWORD g_currentStateSlot = TLS_OUT_OF_INDEXES;

// TlsGetValue and TlsSetValue touch the thread's last-error value; callers may
// still need it (a failed process creation is reported by its code).
class LastErrorKeeper {
public:
    LastErrorKeeper() : error_(GetLastError()) {}
    ~LastErrorKeeper() { SetLastError(error_); }

private:
    DWORD error_;
};

}  // namespace

const wchar_t* Application::name() {
    if (!named_) {
        moduleFileStem(instance_, name_, sizeof name_ / sizeof name_[0]);
        named_ = true;
    }
    return name_;
}

bool attachModule(ModuleState& state, HINSTANCE instance, Application& application) {
    g_currentStateSlot = TlsAlloc();
    if (g_currentStateSlot == TLS_OUT_OF_INDEXES) return false;
    application.attach(instance);
    state.instance = instance;
    state.application = &application;
    return true;
}

void detachModule(ModuleState& state) {
    if (g_currentStateSlot != TLS_OUT_OF_INDEXES) TlsFree(g_currentStateSlot);
    g_currentStateSlot = TLS_OUT_OF_INDEXES;
    state = ModuleState{};
}

ModuleState* currentModuleState() {
    LastErrorKeeper keep;
    return static_cast<ModuleState*>(TlsGetValue(g_currentStateSlot));
}

ModuleContext::ModuleContext(ModuleState& state) {
    LastErrorKeeper keep;
    previous_ = TlsGetValue(g_currentStateSlot);
    entered_ = TlsSetValue(g_currentStateSlot, &state) != FALSE;
}

ModuleContext::~ModuleContext() {
    LastErrorKeeper keep;
    if (entered_) TlsSetValue(g_currentStateSlot, previous_);
}

}  // namespace platform
