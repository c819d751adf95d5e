// Trace mode: the session runs in a child process with OSVARDI_TRACE=1, and this
// process reads the module's trace lines as a debugger does.
#pragma once

#include <string>

namespace host {

// Starts commandLine with OSVARDI_TRACE=1 in its environment, debugging it for
// its output only, and prints each debug-output line that starts "Osvardi: " as
// it arrives, between the child's own lines. Returns the child's exit code.
int runTraced(std::string commandLine);

// This program's own command line without --trace: the traced child's.
std::string untracedCommandLine(int argc, char** argv);

}  // namespace host
