#include "platform/trace.h"

#include <stdarg.h>
#include <string.h>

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
        return "the path is relative or one of its names ends in a dot";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the path is too long";
    case ERROR_FILE_INVALID:
        return "the module's directory is not the one it was loaded from";
    default:
        return nullptr;
    }
}

// One line: "Osvardi: ", the text and, for a failed call, its code and meaning.
// A line that does not fit is cut between characters.
void writeLine(const DWORD* failure, const char* format, va_list arguments) {
    char line[kLineCapacity];
    for (size_t i = 0; i < sizeof kPrefix; ++i) line[i] = kPrefix[i];
    // The loop above copied 10 bytes, zero included; used is 9, so the text overwrites that zero
    // and has 503 bytes left.
    size_t used = sizeof kPrefix - 1;
    bool whole = formatText(line + used, sizeof line - used, format, arguments);
    // The code and meaning are added only after a text that fitted; a cut text goes out without
    // them.
    if (whole && failure != nullptr) {
        used += strlen(line + used);
        const unsigned code = static_cast<unsigned>(*failure);
        const char* meaning = meaningOf(*failure);
        whole = meaning != nullptr ? formatInto(line + used, sizeof line - used, ": error %u (%s)", code, meaning)
                                   : formatInto(line + used, sizeof line - used, ": error %u", code);
    }
    if (!whole) endOnWholeCharacter(line);
    OutputDebugStringA(line);
}

}  // namespace

void startTrace(ModuleState& state) {
    char value[4];
    DWORD length = GetEnvironmentVariableA("OSVARDI_TRACE", value, sizeof value);
    // The length excludes the zero on success and is the needed size when the value does not fit,
    // so "10" gives 2 and "true" gives 5: both leave the trace off.
    state.tracing = length == 1 && value[0] == '1';
}

bool tracing() {
    // Asks for the attached state, not the current one: PlugInShowCredits traces without entering
    // the module context.
    const ModuleState* state = attachedModuleState();
    return state != nullptr && state->tracing;
}

void trace(const char* format, ...) {
    if (!tracing()) return;
    va_list arguments;
    va_start(arguments, format);
    writeLine(nullptr, format, arguments);
    va_end(arguments);
}

void traceFailure(DWORD code, const char* format, ...) {
    if (!tracing()) return;
    va_list arguments;
    va_start(arguments, format);
    // Passed by address so that code 0 still counts as a failure and is written.
    writeLine(&code, format, arguments);
    va_end(arguments);
}

}  // namespace platform
