#include "platform/trace.h"

#include <stdarg.h>

#include "platform/ansi_path.h"
#include "platform/format.h"

namespace platform {
namespace {

constexpr char kPrefix[] = "Osvardi: ";
constexpr size_t kLineCapacity = 512;

const char* meaningOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return "the file was not found";
    case ERROR_PATH_NOT_FOUND:
        return "the path was not found";
    case ERROR_ACCESS_DENIED:
        return "access was denied";
    case ERROR_INVALID_HANDLE:
        return "the handle is not valid";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "not enough memory";
    case ERROR_INVALID_PARAMETER:
        return "a parameter is not valid";
    case ERROR_BAD_EXE_FORMAT:
        return "not a program for this machine";
    case ERROR_BAD_PATHNAME:
        return "the path is not fully qualified";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the path is too long";
    case ERROR_NO_UNICODE_TRANSLATION:
        return "the ANSI code page cannot express the path";
    default:
        return nullptr;
    }
}

}  // namespace

void startTrace(ModuleState& state) {
    char value[4];
    DWORD length = GetEnvironmentVariableA("OSVARDI_TRACE", value, sizeof value);
    state.tracing = length == 1 && value[0] == '1';
}

bool tracing() {
    const ModuleState* state = attachedModuleState();
    return state != nullptr && state->tracing;
}

void trace(const char* format, ...) {
    if (!tracing()) return;
    char line[kLineCapacity];
    for (size_t i = 0; i < sizeof kPrefix; ++i) line[i] = kPrefix[i];
    va_list arguments;
    va_start(arguments, format);
    const bool whole = formatText(line + sizeof kPrefix - 1, sizeof line - (sizeof kPrefix - 1), format, arguments);
    va_end(arguments);
    if (!whole) endOnWholeCharacter(line);
    OutputDebugStringA(line);
}

ErrorWords describeError(DWORD code) {
    ErrorWords words;
    const char* meaning = meaningOf(code);
    if (meaning != nullptr) {
        formatInto(words.text, sizeof words.text, "error %u (%s)", static_cast<unsigned>(code), meaning);
    } else {
        formatInto(words.text, sizeof words.text, "error %u", static_cast<unsigned>(code));
    }
    return words;
}

}  // namespace platform
