#include "plugin/messages.h"

#include "osvardi/plugin.h"
#include "platform/string_table.h"
#include "resources/resource_ids.h"

unsigned messageIdForCode(uint32_t code) {
    switch (code) {
    case PlugInErrorNone:
        return IDS_OPERATION_COMPLETED;
    case PlugInErrorVersion:
        return IDS_UNSUPPORTED_VERSION;
    case PlugInErrorParameter:
        return IDS_INVALID_PARAMETER;
    default:
        return IDS_UNKNOWN_ERROR;
    }
}

// The text is found in the module's string table and stays there: this export
// has no way to hand it out.
int32_t lookUpErrorMessage(uint32_t code) {
    platform::findModuleString(messageIdForCode(code));
    return 1;
}

int32_t copyErrorTextA(uint32_t code, char* buffer, int32_t capacity) {
    return platform::copyAnsi(platform::findModuleString(messageIdForCode(code)), buffer, capacity);
}

int32_t copyErrorTextW(uint32_t code, wchar_t* buffer, int32_t capacity) {
    return platform::copyUtf16(platform::findModuleString(messageIdForCode(code)), buffer, capacity);
}
