// Sample host: loads Osvardi.dll as a host application does and drives it.
//
//   host [session] [--module PATH] [--trace]
//       register, then run and stop each companion
//   host info [--bitmaps DIR] [--module PATH] [--trace]
//       what a host vendor wants to see of the module; with --bitmaps, its four
//       bitmaps are written as .bmp files into DIR, a full path
//
// The companion checker is a program of its own: check-companion.exe.
//
// The module is looked for beside this program unless --module names it. With
// --trace the module's trace is switched on and its lines are printed among the
// host's own. Exit code 0 when every step did what it should, 1 otherwise, 2 for
// a command line it does not take.
#include <windows.h>

#include <stdio.h>

#include <string>

#include "info.h"
#include "output.h"
#include "plugin_module.h"
#include "session.h"
#include "trace.h"

namespace {

constexpr char kUsage[] =
    "usage: host [session] [--module PATH] [--trace]\n"
    "       host info [--bitmaps FULL-PATH] [--module PATH] [--trace]\n";

// A drive-letter path or a UNC path: nothing that depends on the current directory.
bool isFullPath(const std::string& path) {
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.compare(0, 2, "\\\\") == 0;
}

struct Options {
    std::string mode = "session";
    std::string modulePath = host::modulePathBesideProgram();
    std::string bitmapDirectory;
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
        } else if (argument == "session" || argument == "info") {
            options.mode = argument;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (options.trace) return host::runTraced(host::untracedCommandLine(argc, argv));

    host::Module module;
    if (!host::load(options.modulePath, module)) return 1;
    host::say("Loaded " + options.modulePath);
    return options.mode == "info" ? host::runInfo(module, options.modulePath, options.bitmapDirectory)
                                  : host::runSession(module);
}
