/*
 * Creates the settings key under HKEY_LOCAL_MACHINE and reads the host address back from it.
 */
#include "settings.h"

#include <windows.h>

#include "osvardi/plugin.h"
#include "owners.h"

namespace host {

void ensureSettingsKey() {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise. Failure is not reported here.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

std::string readHostAddress() {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
        return "(no settings key)";
    }
    UniqueKey key(opened);
    char value[32] = {};
    // At most 31 of the 32 zeroed bytes are filled, so the text always ends. A longer value makes
    // the query fail and reads as "(not written)".
    DWORD size = sizeof value - 1;  // room for a terminating zero the value may lack
    DWORD type = 0;
    LONG status = RegQueryValueExA(key.get(), PLUGIN_HOST_ADDRESS_VALUE, nullptr, &type,
                                   reinterpret_cast<BYTE*>(value), &size);
    return (status == ERROR_SUCCESS && type == REG_SZ) ? value : "(not written)";
}

}  // namespace host
