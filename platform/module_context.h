// The module context: which module the calling thread is working for. While a
// thread is inside it, look-ups that need "this module" (its instance, string
// table and application name) find it through currentModuleState().
#pragma once

#include <windows.h>

namespace platform {

// The module's application object: for now only its name, the module file's
// name without its extension, as read at load. It captions the module's boxes.
class Application {
public:
    bool initialize(HINSTANCE instance);
    const char* name() const { return name_; }

private:
    char name_[MAX_PATH] = {};
};

struct ModuleState {
    HINSTANCE instance = nullptr;
    Application* application = nullptr;
};

// Load: sets the state up for the module's instance. False fails the load.
bool attachModule(ModuleState& state, HINSTANCE instance, Application& application);
// Unload: the counterpart of attachModule.
void detachModule(ModuleState& state);

// The state that is current on the calling thread; null outside every context.
ModuleState* currentModuleState();

// Makes a module state current on the calling thread for the guard's lifetime and
// puts the one that was current before back when it ends.
class ModuleContext {
public:
    explicit ModuleContext(ModuleState& state);
    ~ModuleContext();
    ModuleContext(const ModuleContext&) = delete;
    ModuleContext& operator=(const ModuleContext&) = delete;

private:
    void* previous_;
};

}  // namespace platform
