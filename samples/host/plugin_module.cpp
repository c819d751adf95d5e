#include "plugin_module.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "output.h"

namespace host {
namespace {

template <typename Function>
bool resolve(HMODULE module, const char* name, Function& function, bool required = true) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr && required) fprintf(stderr, "error: the module has no export %s\n", name);
    return function != nullptr || !required;
}

std::string classIdText(const uint8_t* id) {
    auto bytes = [id](std::initializer_list<int> order) {
        std::string text;
        for (int at : order) text += hexDigits(id[at], 2);
        return text;
    };
    return "{" + bytes({3, 2, 1, 0}) + "-" + bytes({5, 4}) + "-" + bytes({7, 6}) + "-" + bytes({8, 9}) + "-" +
           bytes({10, 11, 12, 13, 14, 15}) + "}";
}

}  // namespace

// The width of a PE image file from its optional header's magic number: 32
// (PE32), 64 (PE32+), or 0 when the file is no image we can read.
int imageWidthOfFile(const std::string& path) {
    UniqueFile file(fopen(path.c_str(), "rb"));
    if (!file) return 0;
    IMAGE_DOS_HEADER dos = {};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header = {};
    WORD magic = 0;
    const bool read = fread(&dos, sizeof dos, 1, file.get()) == 1 && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                      fseek(file.get(), dos.e_lfanew, SEEK_SET) == 0 &&
                      fread(&signature, sizeof signature, 1, file.get()) == 1 && signature == IMAGE_NT_SIGNATURE &&
                      fread(&header, sizeof header, 1, file.get()) == 1 && fread(&magic, sizeof magic, 1, file.get()) == 1;
    if (!read) return 0;
    return magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 64 : magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? 32 : 0;
}

bool load(const std::string& path, Module& module) {
    module.library.reset(LoadLibraryA(path.c_str()));
    if (!module.library) {
        const DWORD error = GetLastError();
        const int hostWidth = sizeof(void*) == 8 ? 64 : 32;
        const int moduleWidth = imageWidthOfFile(path);
        if (error == ERROR_BAD_EXE_FORMAT && moduleWidth != 0 && moduleWidth != hostWidth) {
            // A process loads DLLs of its own width only.
            fprintf(stderr,
                    "error: cannot load the module %s (Windows error 193): it is a %d-bit module and this host is a "
                    "%d-bit process; a host loads only the Osvardi.dll of its own width (here the %d-bit one)\n",
                    path.c_str(), moduleWidth, hostWidth, hostWidth);
        } else {
            fprintf(stderr, "error: cannot load the module %s (Windows error %lu)\n", path.c_str(), error);
        }
        return false;
    }
    HMODULE h = module.library.get();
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
    return UniqueWindow(CreateWindowExA(0, windowClass.lpszClassName, "Osvardi sample host", WS_OVERLAPPED, 0, 0,
                                        200, 100, nullptr, nullptr, windowClass.hInstance, nullptr));
}

Registration registerWithModule(const Module& module, HWND window) {
    Registration registration;
    registration.info.recordSize = sizeof registration.info;
    registration.info.interfaceVersion = PlugInInterfaceVersion;
    registration.result = module.initialize(window, &registration.info);
    return registration;
}

void printRegistration(const Module& module, const Registration& registration) {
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
    PlugInStartInfo start = {};
    const uint8_t address[4] = {127, 0, 0, 1};
    memcpy(&start.hostAddress, address, sizeof address);
    start.launchValue = 0xE0010203u;
    start.launchNumber = 5000;
    return start;
}

}  // namespace host
