#include "platform/module_context.h"

#include "platform/ansi_path.h"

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

bool Application::initialize(HINSTANCE instance) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    return fileStem(path, name_, sizeof name_);
}

bool attachModule(ModuleState& state, HINSTANCE instance, Application& application) {
    g_currentStateSlot = TlsAlloc();
    if (g_currentStateSlot == TLS_OUT_OF_INDEXES) return false;
    if (!application.initialize(instance)) {
        detachModule(state);
        return false;
    }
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
    TlsSetValue(g_currentStateSlot, &state);
}

ModuleContext::~ModuleContext() {
    LastErrorKeeper keep;
    TlsSetValue(g_currentStateSlot, previous_);
}

}  // namespace platform
