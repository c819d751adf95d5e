#include "companion/launch.h"

#include <string.h>
#include <windows.h>

#include "platform/ansi_path.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/module_file.h"
#include "platform/trace.h"

namespace companion {
namespace {

// "<path>" and at most three numbers with their blanks: 2 + 259 + 9 + 6 + 9 + 1 = 286 bytes.
using CommandLine = platform::FixedString<2 + MAX_PATH + 32>;
// "Error Code is " + a signed decimal + "!".
using ErrorText = platform::FixedString<32>;

static_assert(sizeof(STARTUPINFOA) == (sizeof(void*) == 8 ? 104 : 68), "the start-up description companions are given");

const char* baseName(Side side) { return side == Side::Active ? "Qorvsrv" : "Qorvclt"; }
const char* exportName(Side side) { return side == Side::Active ? "PlugInStartActive" : "PlugInStartPassive"; }

// Writes the dotted host address as HostIP when the settings key exists.
void recordHostAddress(Side side, const PlugInStartInfo& info) {
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_ALL_ACCESS, &opened);
    if (status != ERROR_SUCCESS) {
        platform::traceFailure(static_cast<DWORD>(status), "%s: settings key \"HKLM\\%s\" not opened", exportName(side),
                               PLUGIN_SETTINGS_KEY);
        return;
    }
    platform::UniqueKey key{opened};

    const uint8_t* address = reinterpret_cast<const uint8_t*>(&info.hostAddress);
    platform::FixedString<16> dotted;  // at most "255.255.255.255"
    dotted.format("%u.%u.%u.%u", unsigned{address[0]}, unsigned{address[1]}, unsigned{address[2]}, unsigned{address[3]});
    status = RegSetValueExA(key.get(), PLUGIN_HOST_ADDRESS_VALUE, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(dotted.c_str()), static_cast<DWORD>(strlen(dotted.c_str()) + 1));
    if (status != ERROR_SUCCESS) {
        platform::traceFailure(static_cast<DWORD>(status), "%s: HostIP not written", exportName(side));
    }
}

// The companion's full path beside the module's own file, or an error code.
// The path names exactly the module's directory or nothing: an 8-bit form that
// is approximate, cut or relative, or that the process creation would
// normalise, would point elsewhere. It is made in the code page in which
// CreateProcessA will read it, which the host chooses. The module's own file
// name plays no part.
DWORD composeCompanionPath(Side side, char (&path)[MAX_PATH]) {
    const platform::ModuleState* module = platform::currentModuleState();
    if (module == nullptr) return ERROR_INVALID_HANDLE;  // outside our context: no module to look beside
    const UINT codePage = platform::fileApiCodePage();
    DWORD error = platform::moduleDirectoryIn(module->instance, codePage, path);
    if (error != ERROR_SUCCESS) return error;
    platform::PathLocation location;
    if (!platform::splitLocation(path, codePage, location)) return ERROR_FILENAME_EXCED_RANGE;
    if (!platform::composePath(path, MAX_PATH, location, baseName(side), "dll", codePage)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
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
DWORD launch(Side side, const PlugInStartInfo& info, uint32_t hostWindow, LaunchedCompanion& launched) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;

    char path[MAX_PATH];
    DWORD error = composeCompanionPath(side, path);
    if (error != ERROR_SUCCESS) {
        platform::traceFailure(error, "%s: no companion path beside the module", exportName(side));
        return error;
    }

    CommandLine commandLine;
    if (!formatCommandLine(side, path, info, hostWindow, commandLine)) return ERROR_FILENAME_EXCED_RANGE;

    // No application name: the quoted path names the program. The companion gets
    // the host's environment, current directory and inheritable handles.
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        error = GetLastError();
        platform::traceFailure(error, "%s: companion \"%s\" not started", exportName(side), path);
        return error;
    }
    platform::UniqueHandle thread{process.hThread};
    launched.keep(process.dwProcessId, platform::UniqueHandle{process.hProcess});
    platform::trace("%s: companion \"%s\" started: process %u", exportName(side), path,
                    static_cast<unsigned>(process.dwProcessId));
    return ERROR_SUCCESS;
}

void showLaunchFailure(DWORD error) {
    ErrorText message;
    message.format("Error Code is %d!", static_cast<int32_t>(error));
    platform::trace("%s: message box \"%s\"", exportName(Side::Passive), message.c_str());
    // Windows answers 0 for a box it could not show, Wine -1; a shown one answers its button.
    if (platform::showMessageBox(message.c_str(), MB_OK) <= 0) {
        platform::traceFailure(GetLastError(), "%s: message box not shown", exportName(Side::Passive));
    }
}

}  // namespace

void startCompanion(Side side, const platform::HostRecord<const PlugInStartInfo>& record, uint32_t hostWindow,
                    platform::ModuleState& module, LaunchedCompanion& launched) {
    if (record.readable()) {
        recordHostAddress(side, record.copy());  // in the caller's context, by contract
    } else {
        platform::trace("%s: record %p not readable: nothing written or launched", exportName(side),
                        static_cast<const void*>(record.address()));
    }

    platform::ModuleContext context{module};
    const DWORD error = record.readable() ? launch(side, record.copy(), hostWindow, launched) : ERROR_INVALID_PARAMETER;
    if (error != ERROR_SUCCESS && side == Side::Passive) showLaunchFailure(error);
}

}  // namespace companion
