#include "locale_cut.h"

#include "platform/format.h"
#include "platform/module_context.h"
#include "platform/trace.h"

extern "C" void endTextOnWholeCharacter(char* text) { platform::endOnWholeCharacter(text); }

namespace {
// Constant-initialized and without destructors: no runtime code runs for them.
platform::Application application;
platform::ModuleState state;
}  // namespace

extern "C" int traceLines(const char* const* texts, int count) {
    if (!platform::attachModule(state, GetModuleHandleA(nullptr), application)) return 0;
    state.tracing = true;
    for (int i = 0; i < count; ++i) platform::trace("%s", texts[i]);
    platform::detachModule(state);
    return 1;
}
