// The module's trace for host vendors: off unless OSVARDI_TRACE=1 is in the
// host's environment when the module loads. Each event is one line through
// OutputDebugStringA, "Osvardi: " and a bounded text; nothing is allocated.
#pragma once

#include <windows.h>

#include "platform/module_context.h"

namespace platform {

// At load: reads the switch once into the load's state.
void startTrace(ModuleState& state);

// The attached load's switch; off outside a load.
bool tracing();

// Writes one line when tracing: "Osvardi: " and the text formatted as
// formatText does (%s %ls %d %u %x %p). A line that does not fit is cut between
// characters, never inside a double-byte one.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failed platform call: the line as trace writes it, followed by the code as
// the trace words it, ": error 2 (the file was not found)". Nothing is formatted
// when the trace is off.
void traceFailure(DWORD code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace platform
