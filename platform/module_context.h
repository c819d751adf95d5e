// The module context: which module the calling thread is working for. While a
// thread is inside it, look-ups that need "this module" (its instance, string
// table and application name) find it through currentModuleState().
#pragma once

#include <windows.h>

#include "platform/loaded_directory.h"

namespace platform {

// The module's application object: for now only its name, the module file's
// name without its extension, taken from the file's UTF-16 path wherever the
// module lies. It captions the module's boxes. The name is read when it is
// first asked for, not at load: for a long path the look-up takes room of its
// own, which is no work for the loader lock. The host calls one export at a time.
class Application {
public:
    void attach(HINSTANCE instance) { instance_ = instance; }
    const wchar_t* name();

private:
    HINSTANCE instance_ = nullptr;
    bool named_ = false;
    wchar_t name_[256] = {};  // a file name has at most 255 characters
};

// What the platform layer keeps of one load. It lives in the load's own state;
// the layer holds only a pointer to it, from attach to detach.
struct ModuleState {
    HINSTANCE instance = nullptr;
    Application* application = nullptr;
    DWORD threadSlot = TLS_OUT_OF_INDEXES;  // where each thread keeps its current module state
    bool tracing = false;                   // the trace switch, read once at attach
    LoadedDirectory loadedFrom;             // held from load to unload
};

// Load: sets the state up for the module's instance and makes it the attached
// one. False (no thread slot to be had) fails the load; the module's path is
// not read here (the load's directory is held apart, loadedFrom.hold).
bool attachModule(ModuleState& state, HINSTANCE instance, Application& application);
// Unload: the counterpart of attachModule.
void detachModule(ModuleState& state);

// The state of the load this image belongs to; null before attach and after detach.
const ModuleState* attachedModuleState();

// The state that is current on the calling thread; null outside every context.
ModuleState* currentModuleState();

// Makes a module state current on the calling thread for the guard's lifetime and
// puts the one that was current before back when it ends. When the thread's
// slot cannot be set, nothing changes: currentModuleState() then answers what
// it answered before, null outside every context, and callers must cope.
class ModuleContext {
public:
    explicit ModuleContext(ModuleState& state);
    ~ModuleContext();
    ModuleContext(const ModuleContext&) = delete;
    ModuleContext& operator=(const ModuleContext&) = delete;

private:
    DWORD slot_;
    void* previous_;
    bool entered_;
};

}  // namespace platform
