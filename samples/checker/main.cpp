// The companion checker: tries a companion program against the real module, as
// the module's start and stop exports drive it, and prints one PASS, FAIL or
// WARN line per clause of the companion contract.
//
//   check-companion PROGRAM [--side active|passive] [--timeout SECONDS] [--stop-timeout SECONDS]
//                   [--module PATH] [--trace]
//
// --timeout is how long the program may take to come up and, unless
// --stop-timeout says otherwise, to end after a stop request.
// The module is looked for beside this program unless --module names it; it is
// this program's width, so a companion of the other width is started across
// widths. With --trace the module's trace lines are printed among the verdicts.
// Exit code 0 when every clause passes, 1 when one does not, 2 when no check
// could be made (a command line it does not take, no such program, a block
// under the name open already).
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "companion_check.h"
#include "plugin_module.h"
#include "trace.h"

namespace {

constexpr char kUsage[] =
    "usage: check-companion PROGRAM [--side active|passive] [--timeout SECONDS] [--stop-timeout SECONDS]\n"
    "                       [--module PATH] [--trace]\n";

bool parse(int argc, char** argv, checker::CompanionCheck& check, bool& trace) {
    bool stopTimeoutGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--trace") {
            trace = true;
        } else if (argument == "--module" && hasValue) {
            check.modulePath = argv[++i];
        } else if (argument == "--side" && hasValue &&
                   (std::string(argv[i + 1]) == "active" || std::string(argv[i + 1]) == "passive")) {
            check.active = std::string(argv[++i]) == "active";
        } else if (argument == "--timeout" && hasValue && atoi(argv[i + 1]) > 0) {
            check.timeoutMs = static_cast<DWORD>(atoi(argv[++i])) * 1000;
        } else if (argument == "--stop-timeout" && hasValue && atoi(argv[i + 1]) > 0) {
            check.stopTimeoutMs = static_cast<DWORD>(atoi(argv[++i])) * 1000;
            stopTimeoutGiven = true;
        } else if (argument.compare(0, 2, "--") != 0 && check.program.empty()) {
            check.program = argument;
        } else {
            return false;
        }
    }
    if (!stopTimeoutGiven) check.stopTimeoutMs = check.timeoutMs;
    return !check.program.empty();
}

}  // namespace

int main(int argc, char** argv) {
    checker::CompanionCheck check;
    check.modulePath = host::modulePathBesideProgram();
    bool trace = false;
    if (!parse(argc, argv, check, trace)) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (trace) return host::runTraced(host::untracedCommandLine(argc, argv));
    return checker::runCompanionCheck(check);
}
