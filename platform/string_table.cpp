/*
 * Finds a string resource and copies it out one whole character at a time. findModuleString
 * returns a view of the text, empty without a current module or a matching string; both copy
 * functions step through it with characterUnits, so a cut never splits a surrogate pair.
 */
#include "platform/string_table.h"

#include <windows.h>

#include "platform/module_context.h"

namespace platform {
namespace {

// Units of the character that starts at text[i]: two for a surrogate pair.
int characterUnits(const StoredString& text, int i) {
    // The bounds test comes before text[i + 1] is read; a high surrogate at the very end counts as
    // one unit.
    bool pair = IS_HIGH_SURROGATE(text.text[i]) && i + 1 < text.length && IS_LOW_SURROGATE(text.text[i + 1]);
    return pair ? 2 : 1;
}

}  // namespace

StoredString findModuleString(unsigned id) {
    StoredString found;
    const ModuleState* state = currentModuleState();
    if (state == nullptr) return found;
    // A capacity of 0 asks for a pointer into the resource itself: nothing to allocate.
    const wchar_t* text = nullptr;
    int length = LoadStringW(state->instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length > 0 && text != nullptr) {
        found.text = text;
        found.length = length;
    }
    return found;
}

int copyUtf16(const StoredString& text, wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return text.length;
    int copied = 0;
    for (int i = 0; i < text.length;) {
        int units = characterUnits(text, i);
        // One place is kept for the zero: with capacity 4, two letters and then a pair stop at 2,
        // since 2 + 2 > 3.
        if (copied + units > capacity - 1) break;
        for (int k = 0; k < units; ++k) buffer[copied++] = text.text[i++];
    }
    buffer[copied] = L'\0';
    return copied;
}

int copyAnsi(const StoredString& text, char* buffer, int capacity) {
    bool measuring = buffer == nullptr || capacity <= 0;
    int copied = 0;
    for (int i = 0; i < text.length;) {
        int units = characterUnits(text, i);
        char bytes[8];
        // Converting a single character per call gives its byte count before any byte is stored.
        int count = WideCharToMultiByte(CP_ACP, 0, text.text + i, units, bytes, sizeof bytes, nullptr, nullptr);
        i += units;
        if (!measuring && copied + count > capacity - 1) break;
        for (int k = 0; k < count; ++k) {
            if (!measuring) buffer[copied] = bytes[k];
            ++copied;
        }
    }
    if (!measuring) buffer[copied] = '\0';
    return copied;
}

}  // namespace platform
