// Sample host: loads Osvardi.dll as a host application does and drives it.
//
//   host [session] [--module PATH]          register, then run and stop each companion
//   host info [--module PATH] [--bitmaps DIR]  what a host vendor wants to see of the module
//
// The module is looked for beside this program unless --module names it.
// Exit code 0 when every step did what it should, 1 otherwise.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "osvardi/plugin.h"

namespace {

constexpr DWORD kCompanionWait = 5000;  // ms a companion gets to come up or to stop

struct Module {
    HMODULE handle = nullptr;
    PlugInInitializeFn initialize = nullptr;
    PlugInTerminateFn terminate = nullptr;
    PlugInStartActiveFn startActive = nullptr;
    PlugInStopActiveFn stopActive = nullptr;
    PlugInStartPassiveFn startPassive = nullptr;
    PlugInStopPassiveFn stopPassive = nullptr;
    PlugInShowCreditsFn showCredits = nullptr;
    PlugInGetLastErrorFn getLastError = nullptr;
    PlugInGetErrorMsgFn getErrorMsg = nullptr;
    PlugInGetErrorTextWFn getErrorTextW = nullptr;  // optional: older modules lack it
};

std::string directoryOfProgram() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* slash = strrchr(path, '\\');  // our own build directory: plain ASCII
    if (slash != nullptr) slash[1] = '\0';
    return path;
}

std::string utf8(const wchar_t* text, int length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    return out;
}

// Prints a line as UTF-8 bytes, whatever the console's code page.
void say(const std::string& line) {
    fflush(stdout);
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

template <typename Function>
bool resolve(HMODULE module, const char* name, Function& function, bool required = true) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr && required) fprintf(stderr, "error: the module has no export %s\n", name);
    return function != nullptr || !required;
}

// The width of a PE image file from its optional header's magic number: 32
// (PE32), 64 (PE32+), or 0 when the file is no image we can read.
int imageWidthOfFile(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    IMAGE_DOS_HEADER dos = {};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header = {};
    WORD magic = 0;
    bool read = fread(&dos, sizeof dos, 1, file) == 1 && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                fseek(file, dos.e_lfanew, SEEK_SET) == 0 && fread(&signature, sizeof signature, 1, file) == 1 &&
                signature == IMAGE_NT_SIGNATURE && fread(&header, sizeof header, 1, file) == 1 &&
                fread(&magic, sizeof magic, 1, file) == 1;
    fclose(file);
    if (!read) return 0;
    return magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 64 : magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? 32 : 0;
}

bool load(const std::string& path, Module& module) {
    module.handle = LoadLibraryA(path.c_str());
    if (module.handle == nullptr) {
        DWORD error = GetLastError();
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
    HMODULE h = module.handle;
    return resolve(h, "PlugInInitialize", module.initialize) && resolve(h, "PlugInTerminate", module.terminate) &&
           resolve(h, "PlugInStartActive", module.startActive) && resolve(h, "PlugInStopActive", module.stopActive) &&
           resolve(h, "PlugInStartPassive", module.startPassive) &&
           resolve(h, "PlugInStopPassive", module.stopPassive) &&
           resolve(h, "PlugInShowCredits", module.showCredits) &&
           resolve(h, "PlugInGetLastError", module.getLastError) &&
           resolve(h, "PlugInGetErrorMsg", module.getErrorMsg) &&
           resolve(h, "PlugInGetErrorTextW", module.getErrorTextW, false);
}

std::string errorText(const Module& module, uint32_t code) {
    if (module.getErrorTextW == nullptr) return "(no text export)";
    int length = module.getErrorTextW(code, nullptr, 0);
    std::vector<wchar_t> text(length + 1);
    module.getErrorTextW(code, text.data(), length + 1);
    return utf8(text.data(), length);
}

HWND createHostWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OsvardiSampleHost";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, windowClass.lpszClassName, "Osvardi sample host", WS_OVERLAPPED, 0, 0, 200, 100,
                           nullptr, nullptr, windowClass.hInstance, nullptr);
}

bool registerWithModule(const Module& module, HWND window) {
    PlugInInfo info = {};
    info.recordSize = sizeof info;
    info.interfaceVersion = PlugInInterfaceVersion;
    int32_t result = module.initialize(window, &info);
    uint32_t code = static_cast<uint32_t>(module.getLastError());
    say(std::string("Registration: ") + (result == 1 ? "accepted" : "refused") + " (result " +
        std::to_string(result) + "), error code " + std::to_string(code) + ": " + errorText(module, code));
    if (result != 1) return false;
    say("  module's interface version " + hex(info.interfaceVersion) + ", values " + hex(info.moduleValue1) + " " +
        hex(info.moduleValue2) + " " + hex(info.moduleValue3) + " " + hex(info.moduleValue4) + " " +
        hex(info.moduleValue5));
    const uint8_t* id = info.classId;
    char classId[64];
    snprintf(classId, sizeof classId, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id[3],
             id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
             id[15]);
    say(std::string("  class id ") + classId);
    return true;
}

// The host product keeps its settings key; the module only writes into it.
void ensureSettingsKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

std::string readHostAddress() {
    char value[32] = {};
    DWORD size = sizeof value - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return "(no settings key)";
    }
    LONG status = RegQueryValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                   &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? value : "(not written)";
}

// The sample companions title their main window after their role.
DWORD waitForCompanionWindow(const char* title, HWND& window) {
    for (DWORD waited = 0; waited < kCompanionWait; waited += 50) {
        window = FindWindowA(nullptr, title);
        DWORD processId = 0;
        if (window != nullptr && GetWindowThreadProcessId(window, &processId) != 0) return processId;
        Sleep(50);
    }
    return 0;
}

bool runSide(const Module& module, bool active) {
    const char* side = active ? "Active" : "Passive";
    const char* title = active ? "Osvardi server companion" : "Osvardi client companion";
    PlugInStartInfo start = {};
    const uint8_t address[4] = {127, 0, 0, 1};
    memcpy(&start.hostAddress, address, sizeof address);
    start.launchValue = 0xE0010203u;
    start.launchNumber = 5000;

    int32_t result = active ? module.startActive(&start) : module.startPassive(&start);
    say(std::string(side) + " start: result " + std::to_string(result) + ", HostIP now " + readHostAddress());
    HWND window = nullptr;
    DWORD processId = waitForCompanionWindow(title, window);
    if (processId == 0) {
        say(std::string("  FAILED: no window \"") + title + "\" appeared within 5 seconds");
        return false;
    }
    say(std::string("  the ") + (active ? "server" : "client") + " companion runs: process " +
        std::to_string(processId) + ", window \"" + title + "\" (" + hex(static_cast<uint32_t>(
                                                                              reinterpret_cast<uintptr_t>(window))) +
        ")");

    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);
    result = active ? module.stopActive() : module.stopPassive();
    say(std::string(side) + " stop: result " + std::to_string(result));
    bool stopped = process != nullptr && WaitForSingleObject(process, kCompanionWait) == WAIT_OBJECT_0;
    if (stopped) {
        say("  the companion has stopped");
    } else {
        say("  FAILED: the companion did not stop within 5 seconds; ending it");
        if (process != nullptr) TerminateProcess(process, 1);
    }
    if (process != nullptr) CloseHandle(process);
    return stopped;
}

int runSession(const Module& module) {
    HWND window = createHostWindow();
    if (!registerWithModule(module, window)) return 1;
    ensureSettingsKey();
    bool ok = runSide(module, true);
    ok = runSide(module, false) && ok;
    say("Terminate: result " + std::to_string(module.terminate()) + ", error code " +
        std::to_string(module.getLastError()));
    DestroyWindow(window);
    say(ok ? "Session complete: every step did what it should." : "Session FAILED: see the steps above.");
    return ok ? 0 : 1;
}

// ---- info mode ----

// The export directory of a loaded image, read at the image's own width: the
// data directories of PE32 and PE32+ lie at different offsets.
const IMAGE_DATA_DIRECTORY& exportDirectory(const uint8_t* base) {
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt32 = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt32->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        auto nt64 = reinterpret_cast<const IMAGE_NT_HEADERS64*>(nt32);
        return nt64->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    }
    return nt32->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
}

void printExports(HMODULE module) {
    auto base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DATA_DIRECTORY& directory = exportDirectory(base);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    say(std::string("Exports of ") + reinterpret_cast<const char*>(base + exports->Name) + ":");
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) say(std::string("  ") + reinterpret_cast<const char*>(base + names[i]));
}

// A string resource in one language, read straight from its block.
std::string storedString(HMODULE module, UINT id, WORD language) {
    HRSRC block = FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_STRING),
                                  MAKEINTRESOURCEW(id / 16 + 1), language);
    if (block == nullptr) return "(none)";
    auto entry = static_cast<const WCHAR*>(LockResource(LoadResource(module, block)));
    for (UINT i = 0; i < id % 16; ++i) entry += 1 + *entry;
    return *entry == 0 ? "(none)" : utf8(entry + 1, *entry);
}

void printVersion(const std::string& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<uint8_t> data(size);
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data.data())) {
        say("Version block: none");
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
        char line[128];
        snprintf(line, sizeof line, "Version block: file %u.%u.%u.%u, product %u.%u.%u.%u",
                 HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                 LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                 HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        say(line);
    }
    const wchar_t* keys[] = {L"Comments",        L"CompanyName",      L"FileDescription", L"FileVersion",
                             L"InternalName",    L"LegalCopyright",   L"LegalTrademarks", L"OriginalFilename",
                             L"PrivateBuild",    L"ProductName",      L"ProductVersion",  L"SpecialBuild"};
    for (const wchar_t* key : keys) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + key;
        wchar_t* value = nullptr;
        UINT chars = 0;
        bool found = VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars);
        int shown = (found && value != nullptr && chars > 0) ? static_cast<int>(wcsnlen(value, chars)) : 0;
        say("  " + utf8(key, static_cast<int>(wcslen(key))) + ": " + (found ? utf8(value, shown) : "(absent)"));
    }
}

void saveBitmaps(HMODULE module, const std::string& directory) {
    CreateDirectoryA(directory.c_str(), nullptr);
    for (UINT id = 0x6000; id <= 0x6003; ++id) {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_BITMAP));
        if (found == nullptr) continue;
        DWORD size = SizeofResource(module, found);
        auto dib = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
        auto info = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
        BITMAPFILEHEADER header = {};
        header.bfType = 0x4D42;
        header.bfSize = sizeof header + size;
        header.bfOffBits = sizeof header + info->biSize + 16 * sizeof(RGBQUAD);
        char name[32];
        snprintf(name, sizeof name, "bitmap-%04X.bmp", id);
        std::string path = directory + "\\" + name;
        FILE* file = fopen(path.c_str(), "wb");
        if (file == nullptr) continue;
        fwrite(&header, sizeof header, 1, file);
        fwrite(dib, size, 1, file);
        fclose(file);
        say("  bitmap " + hex(id) + ": " + std::to_string(info->biWidth) + " x " + std::to_string(info->biHeight) +
            ", " + std::to_string(info->biBitCount) + " bits per pixel, " + std::to_string(size) +
            " bytes, written to " + path);
    }
}

int runInfo(const Module& module, const std::string& path, const std::string& bitmapDirectory) {
    printExports(module.handle);
    HWND window = createHostWindow();
    bool registered = registerWithModule(module, window);
    DestroyWindow(window);
    say("Display name (string 0x7005):");
    const struct { WORD language; const char* name; } languages[] = {
        {0x0409, "English (United States)"}, {0x0804, "Chinese (Simplified)"}, {0x0404, "Chinese (Traditional)"}};
    for (const auto& language : languages) {
        say(std::string("  ") + language.name + ": " + storedString(module.handle, 0x7005, language.language));
    }
    printVersion(path);
    say("Error texts (as this thread's language picks them):");
    for (uint32_t code = 0; code <= 5; ++code) say("  code " + std::to_string(code) + ": " + errorText(module, code));
    say("Bitmaps:");
    saveBitmaps(module.handle, bitmapDirectory);
    return registered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = "session";
    std::string modulePath = directoryOfProgram() + "Osvardi.dll";
    std::string bitmapDirectory = "osvardi-bitmaps";
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--module" && i + 1 < argc) {
            modulePath = argv[++i];
        } else if (argument == "--bitmaps" && i + 1 < argc) {
            bitmapDirectory = argv[++i];
        } else if (argument == "session" || argument == "info") {
            mode = argument;
        } else {
            fprintf(stderr, "usage: host [session|info] [--module PATH] [--bitmaps DIR]\n");
            return 2;
        }
    }
    Module module;
    if (!load(modulePath, module)) return 1;
    say("Loaded " + modulePath);
    int status = mode == "info" ? runInfo(module, modulePath, bitmapDirectory) : runSession(module);
    FreeLibrary(module.handle);
    return status;
}
