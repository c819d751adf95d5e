#include "platform/message_box.h"

#include "platform/module_context.h"

namespace platform {

int showMessageBox(const char* text, UINT type) {
    const ModuleState* state = currentModuleState();
    const char* caption = (state != nullptr && state->application != nullptr) ? state->application->name() : "";
    if ((type & MB_ICONMASK) == 0 && (type & MB_TYPEMASK) == MB_OK) type |= MB_ICONEXCLAMATION;
    // Owned by the thread's active window, so the box is modal to the host's window.
    return MessageBoxA(GetActiveWindow(), text, caption, type);
}

}  // namespace platform
