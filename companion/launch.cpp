#include "companion/launch.h"

#include <string.h>
#include <windows.h>

#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/module_file.h"
#include "platform/trace.h"

namespace companion {
namespace {

// At most three numbers with their blanks: " ffffffff 65535 ffffffff".
using Numbers = platform::FixedString<32>;
// "Error Code is " + a signed decimal + "!".
using ErrorText = platform::FixedString<32>;

static_assert(sizeof(STARTUPINFOW) == (sizeof(void*) == 8 ? 104 : 68), "the start-up description companions are given");

const wchar_t* fileName(Side side) { return side == Side::Active ? L"" PLUGIN_SERVER_COMPANION : L"" PLUGIN_CLIENT_COMPANION; }
constexpr size_t kFileNameLength = sizeof PLUGIN_SERVER_COMPANION - 1;
static_assert(sizeof PLUGIN_SERVER_COMPANION == sizeof PLUGIN_CLIENT_COMPANION, "one length for both names");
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
// The path is the module's directory exactly as the loader reports it in
// UTF-16, so no code page stands between that directory and the program; and
// that directory must still be the one the module was loaded from. The
// module's own file name plays no part.
DWORD composeCompanionPath(Side side, wchar_t (&path)[MAX_PATH]) {
    platform::ModuleState* module = platform::currentModuleState();
    if (module == nullptr) return ERROR_INVALID_HANDLE;  // outside our context: no module to look beside
    DWORD error = platform::moduleDirectory(module->instance, path);
    if (error != ERROR_SUCCESS) return error;
    size_t length = 0;
    while (path[length] != L'\0') ++length;
    if (length + kFileNameLength >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    error = module->loadedFrom.isNamedBy(path);
    if (error != ERROR_SUCCESS) return error;
    const wchar_t* name = fileName(side);
    for (size_t i = 0; i <= kFileNameLength; ++i) path[length + i] = name[i];  // with its zero
    return ERROR_SUCCESS;
}

// The side's command line: the quoted path, then the numbers, "\"%s\" %x %d"
// (and " %x" on the active side), with the numbers in ASCII digits.
class CommandLine {
public:
    CommandLine(Side side, const wchar_t* path, const PlugInStartInfo& info, uint32_t hostWindow) {
        const int32_t launchNumber = info.launchNumber;  // widened with zeros: never negative
        Numbers numbers;
        if (side == Side::Active) {
            numbers.format(" %x %d %x", info.launchValue, launchNumber, hostWindow);
        } else {
            numbers.format(" %x %d", info.launchValue, launchNumber);
        }
        put(L'"');
        for (const wchar_t* p = path; *p != L'\0'; ++p) put(*p);
        put(L'"');
        for (const char* p = numbers.c_str(); *p != '\0'; ++p) put(static_cast<wchar_t>(*p));
        text_[length_] = L'\0';
    }
    wchar_t* data() { return text_; }

private:
    // The path has at most MAX_PATH - 1 units and the numbers 25 characters: it always fits.
    void put(wchar_t c) { text_[length_++] = c; }
    wchar_t text_[2 + MAX_PATH + sizeof(Numbers)];
    size_t length_ = 0;
};

// Creates the companion's process; ERROR_SUCCESS or the platform's error code.
DWORD launch(Side side, const PlugInStartInfo& info, uint32_t hostWindow, LaunchedCompanion& launched) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;

    wchar_t path[MAX_PATH];
    DWORD error = composeCompanionPath(side, path);
    if (error != ERROR_SUCCESS) {
        platform::traceFailure(error, "%s: no companion path beside the module", exportName(side));
        return error;
    }
    CommandLine commandLine(side, path, info, hostWindow);

    // No application name: the quoted path names the program. The companion gets
    // the host's environment, current directory and inheritable handles.
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        error = GetLastError();
        platform::traceFailure(error, "%s: companion \"%ls\" not started", exportName(side), path);
        return error;
    }
    platform::UniqueHandle thread{process.hThread};
    launched.keep(process.dwProcessId, platform::UniqueHandle{process.hProcess});
    platform::trace("%s: companion \"%ls\" started: process %u", exportName(side), path,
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
