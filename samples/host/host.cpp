// Sample host: loads Osvardi.dll as a host application does and drives it.
//
//   host [session] [--module PATH] [--trace]
//       register, then run and stop each companion
//   host info [--bitmaps DIR] [--module PATH] [--trace]
//       what a host vendor wants to see of the module; with --bitmaps, its four
//       bitmaps are written as .bmp files into DIR, a full path
//   host check-companion PROGRAM [--side active|passive] [--timeout SECONDS] [--module PATH] [--trace]
//       PROGRAM tried as that side's companion (default: active) against the
//       real module, with a PASS, FAIL or WARN line per clause of the contract
//
// The module is looked for beside this program unless --module names it. With
// --trace the module's trace is switched on and its lines are printed among the
// host's own. Exit code 0 when every step did what it should, 1 otherwise, 2 for
// a command line it does not take or a check it cannot make.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "companion_check.h"
#include "info.h"
#include "output.h"
#include "plugin_module.h"
#include "session.h"
#include "trace.h"

namespace {

constexpr char kUsage[] =
    "usage: host [session] [--module PATH] [--trace]\n"
    "       host info [--bitmaps FULL-PATH] [--module PATH] [--trace]\n"
    "       host check-companion PROGRAM [--side active|passive] [--timeout SECONDS] [--module PATH] [--trace]\n";

std::string pathOfProgram() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string directoryOfProgram() {
    const std::string path = pathOfProgram();
    return path.substr(0, path.find_last_of('\\') + 1);  // our own build directory: plain ASCII
}

// A drive-letter path or a UNC path: nothing that depends on the current directory.
bool isFullPath(const std::string& path) {
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.compare(0, 2, "\\\\") == 0;
}

// One argument as CreateProcess's parsing reads it back.
std::string quoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

struct Options {
    std::string mode = "session";
    std::string modulePath = directoryOfProgram() + "Osvardi.dll";
    std::string bitmapDirectory;
    host::CompanionCheck check;
    bool trace = false;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--trace") {
            options.trace = true;
            continue;
        }
        if (argument == "--module" && hasValue) {
            options.modulePath = argv[++i];
        } else if (argument == "--bitmaps" && hasValue && isFullPath(argv[i + 1])) {
            options.bitmapDirectory = argv[++i];
        } else if (argument == "--side" && hasValue && (std::string(argv[i + 1]) == "active" ||
                                                         std::string(argv[i + 1]) == "passive")) {
            options.check.active = std::string(argv[++i]) == "active";
        } else if (argument == "--timeout" && hasValue && atoi(argv[i + 1]) > 0) {
            options.check.timeoutMs = static_cast<DWORD>(atoi(argv[++i])) * 1000;
        } else if (argument == "session" || argument == "info") {
            options.mode = argument;
        } else if (argument == "check-companion" && hasValue) {
            options.mode = argument;
            options.check.program = argv[++i];
        } else {
            return false;
        }
    }
    options.check.modulePath = options.modulePath;
    return true;
}

// This program's own command line without --trace: the traced child's.
std::string untracedCommandLine(int argc, char** argv) {
    std::string commandLine = quoteArgument(pathOfProgram());
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--trace") commandLine += " " + quoteArgument(argv[i]);
    }
    return commandLine;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (options.trace) return host::runTraced(untracedCommandLine(argc, argv));
    if (options.mode == "check-companion") return host::runCompanionCheck(options.check);

    host::Module module;
    if (!host::load(options.modulePath, module)) return 1;
    host::say("Loaded " + options.modulePath);
    return options.mode == "info" ? host::runInfo(module, options.modulePath, options.bitmapDirectory)
                                  : host::runSession(module);
}
