/*
 * Loads the module, resolves its exports into a Module record and wraps the calls that the host's
 * modes share. load comes first, since the other helpers call through the pointers it fills. A
 * registration then takes a window from createHostWindow, passes a record to the module, and keeps
 * the result together with whatever the module wrote into that record. Load errors go to standard
 * error and the report lines through say.
 */
#include "plugin_module.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "load_error.h"
#include "output.h"

namespace host {
namespace {

// Stores the address in function, whose type selects the cast. A missing optional export leaves a
// null pointer and still counts as success, so callers must test that pointer before use.
template <typename Function>
bool resolve(HMODULE module, const char* name, Function& function, bool required = true) {
    function = PLUGIN_EXPORT(Function, GetProcAddress(module, name));
    if (function == nullptr && required) fprintf(stderr, "error: the module has no export %s\n", name);
    return function != nullptr || !required;
}

std::string classIdText(const uint8_t* id) {
    // The first three fields of a class id are stored with the low byte first, so their bytes are
    // printed in reverse; the last eight keep their order. Bytes 00 to 0F print as
    // {03020100-0504-0706-0809-0A0B0C0D0E0F}.
    auto bytes = [id](std::initializer_list<int> order) {
        std::string text;
        for (int at : order) text += hexDigits(id[at], 2);
        return text;
    };
    return "{" + bytes({3, 2, 1, 0}) + "-" + bytes({5, 4}) + "-" + bytes({7, 6}) + "-" + bytes({8, 9}) + "-" +
           bytes({10, 11, 12, 13, 14, 15}) + "}";
}

}  // namespace

std::string besideProgram(const char* fileName) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program = path;
    return program.substr(0, program.find_last_of('\\') + 1) + fileName;  // our own directory: plain ASCII
}

std::string modulePathBesideProgram() { return besideProgram("Osvardi.dll"); }

bool load(const std::string& path, Module& module) {
    module.library.reset(LoadLibraryA(path.c_str()));
    if (!module.library) {
        fprintf(stderr, "%s\n", loadFailure(path, GetLastError()).c_str());
        return false;
    }
    HMODULE h = module.library.get();
    // The chain stops at the first required export that is missing, so at most one is reported.
    bool complete = resolve(h, "PlugInInitialize", module.initialize) &&
                    resolve(h, "PlugInTerminate", module.terminate) &&
                    resolve(h, "PlugInStartActive", module.startActive) &&
                    resolve(h, "PlugInStopActive", module.stopActive) &&
                    resolve(h, "PlugInStartPassive", module.startPassive) &&
                    resolve(h, "PlugInStopPassive", module.stopPassive) &&
                    resolve(h, "PlugInShowCredits", module.showCredits) &&
                    resolve(h, "PlugInGetLastError", module.getLastError) &&
                    resolve(h, "PlugInGetErrorMsg", module.getErrorMsg) &&
                    resolve(h, "PlugInGetErrorTextW", module.getErrorTextW, false);
    if (!complete) module = Module();  // frees the library
    return complete;
}

std::string errorText(const Module& module, uint32_t code) {
    if (module.getErrorTextW == nullptr) return "(no text export)";
    // The call without a buffer supplies the length, and the buffer gets one more element for the
    // terminating zero. That zero is left out of the converted text.
    int length = module.getErrorTextW(code, nullptr, 0);
    std::vector<wchar_t> text(length + 1);
    module.getErrorTextW(code, text.data(), length + 1);
    return utf8(text.data(), length);
}

UniqueWindow createHostWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OsvardiSampleHost";
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    // Without WS_VISIBLE the window never shows. The caller owns it and must keep it while the
    // module may use it.
    return UniqueWindow(CreateWindowExA(0, windowClass.lpszClassName, "Osvardi sample host", WS_OVERLAPPED, 0, 0,
                                        200, 100, nullptr, nullptr, windowClass.hInstance, nullptr));
}

Registration registerWithModule(const Module& module, HWND window) {
    Registration registration;
    // The size and interface version are filled in before the call, since the module receives them
    // in the same record that carries its answer back.
    registration.info.recordSize = sizeof registration.info;
    registration.info.interfaceVersion = PlugInInterfaceVersion;
    registration.result = module.initialize(window, &registration.info);
    return registration;
}

void printRegistration(const Module& module, const Registration& registration) {
    // The code is fetched before any other call into the module, so that it belongs to the
    // registration.
    uint32_t code = static_cast<uint32_t>(module.getLastError());
    say(std::string("Registration: ") + (registration.accepted() ? "accepted" : "refused") + " (result " +
        std::to_string(registration.result) + "), error code " + std::to_string(code) + ": " + errorText(module, code));
    if (!registration.accepted()) return;
    const PlugInInfo& info = registration.info;
    say("  module's interface version " + hex(info.interfaceVersion) + ", values " + hex(info.moduleValue1) + " " +
        hex(info.moduleValue2) + " " + hex(info.moduleValue3) + " " + hex(info.moduleValue4) + " " +
        hex(info.moduleValue5));
    say("  class id " + classIdText(info.classId));
}

PlugInStartInfo sampleStartInfo() {
    // Zeroes every field that is not set below.
    PlugInStartInfo start = {};
    start.hostAddress = PLUGIN_HOST_ADDRESS(127, 0, 0, 1);
    start.launchValue = 0xE0010203u;
    start.launchNumber = 5000;
    return start;
}

}  // namespace host
