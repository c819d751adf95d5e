// Info mode: what a host vendor wants to see of the module.
#pragma once

#include <string>

#include "plugin_module.h"

namespace host {

// Exports, registration answer, display names, version block, error texts and
// bitmaps. The bitmaps are written into bitmapDirectory, a full path, when it is
// not empty. 0 when the registration was accepted, 1 otherwise.
int runInfo(const Module& module, const std::string& path, const std::string& bitmapDirectory);

}  // namespace host
