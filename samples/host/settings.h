// The host product's settings key, into which the module writes HostIP.
#pragma once

#include <string>

namespace host {

// The host product owns its settings key; the module only writes into it.
void ensureSettingsKey();
// The HostIP value as stored, or a note in brackets when the key or value is missing.
std::string readHostAddress();

}  // namespace host
