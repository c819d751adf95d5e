#include "platform/message_box.h"

#include "platform/module_context.h"

namespace platform {

int showMessageBox(const char* text, UINT type) {
    const ModuleState* state = currentModuleState();
    const wchar_t* caption = (state != nullptr && state->application != nullptr) ? state->application->name() : L"";
    // The caption is the file's own UTF-16 name, which the ANSI code page may not
    // be able to express; the text is ours, in the ANSI code page.
    wchar_t wideText[256];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wideText, sizeof wideText / sizeof wideText[0]) == 0) {
        wideText[0] = L'\0';
    }
    if ((type & MB_ICONMASK) == 0 && (type & MB_TYPEMASK) == MB_OK) type |= MB_ICONEXCLAMATION;
    // Owned by the thread's active window, so the box is modal to the host's window.
    return MessageBoxW(GetActiveWindow(), wideText, caption, type);
}

}  // namespace platform
