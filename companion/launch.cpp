#include "companion/launch.h"

#include <string.h>
#include <windows.h>

#include "platform/ansi_path.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/module_context.h"
#include "platform/unique_resource.h"

namespace companion {
namespace {

// "<path>" and at most three numbers with their blanks: 2 + 259 + 9 + 6 + 9 + 1 = 286 bytes.
using CommandLine = platform::FixedString<2 + MAX_PATH + 32>;
// "Error Code is " + a signed decimal + "!".
using ErrorText = platform::FixedString<32>;

static_assert(sizeof(STARTUPINFOA) == (sizeof(void*) == 8 ? 104 : 68), "the start-up description companions are given");

// The latest companion's process. Holding it keeps its identifier from passing to
// another process while the stops may still look for it.
platform::UniqueHandle g_latestCompanion;

const char* baseName(Side side) { return side == Side::Active ? "Qorvsrv" : "Qorvclt"; }

// The companion's full path beside the module's own file, or an error code.
DWORD composeCompanionPath(Side side, char (&path)[MAX_PATH]) {
    const platform::ModuleState* module = platform::currentModuleState();
    DWORD length = GetModuleFileNameA(module->instance, path, MAX_PATH);
    if (length == 0) {
        DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? error : ERROR_INVALID_HANDLE;  // never go on without a path
    }
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;  // cut: never launch a truncated path
    platform::PathLocation location;
    if (!platform::splitLocation(path, location)) return ERROR_FILENAME_EXCED_RANGE;
    if (!platform::composePath(path, MAX_PATH, location, baseName(side), "dll")) return ERROR_FILENAME_EXCED_RANGE;
    return ERROR_SUCCESS;
}

bool formatCommandLine(Side side, const char* path, const PlugInStartInfo& info, uint32_t hostWindow,
                       CommandLine& commandLine) {
    const int32_t launchNumber = info.launchNumber;  // widened with zeros: never negative
    if (side == Side::Active) {
        return commandLine.format("\"%s\" %x %d %x", path, info.launchValue, launchNumber, hostWindow);
    }
    return commandLine.format("\"%s\" %x %d", path, info.launchValue, launchNumber);
}

// Creates the companion's process; ERROR_SUCCESS or the platform's error code.
DWORD launch(Side side, const PlugInStartInfo& info, uint32_t hostWindow, uint32_t& companionProcessId) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;

    char path[MAX_PATH];
    DWORD error = composeCompanionPath(side, path);
    if (error != ERROR_SUCCESS) return error;

    CommandLine commandLine;
    if (!formatCommandLine(side, path, info, hostWindow, commandLine)) return ERROR_FILENAME_EXCED_RANGE;

    // No application name: the quoted path names the program. The companion gets
    // the host's environment, current directory and inheritable handles.
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return GetLastError();
    }
    platform::UniqueHandle thread{process.hThread};
    g_latestCompanion.reset(process.hProcess);
    companionProcessId = process.dwProcessId;
    return ERROR_SUCCESS;
}

}  // namespace

void recordHostAddress(const PlugInStartInfo& info) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) return;
    platform::UniqueKey key{opened};

    const uint8_t* address = reinterpret_cast<const uint8_t*>(&info.hostAddress);
    platform::FixedString<16> dotted;  // at most "255.255.255.255"
    dotted.format("%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    RegSetValueExA(key.get(), PLUGIN_HOST_ADDRESS_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(dotted.c_str()),
                   static_cast<DWORD>(strlen(dotted.c_str()) + 1));
}

void startCompanion(Side side, const PlugInStartInfo& info, uint32_t hostWindow, uint32_t& companionProcessId) {
    DWORD error = launch(side, info, hostWindow, companionProcessId);
    if (error == ERROR_SUCCESS || side != Side::Passive) return;
    ErrorText message;
    message.format("Error Code is %d!", static_cast<int32_t>(error));
    platform::showMessageBox(message.c_str(), MB_OK);
}

}  // namespace companion
