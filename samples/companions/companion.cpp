// Sample companion program: the reference for companion authors.
//
// Built twice from this file: as the server companion (Qorvsrv.dll, started by
// PlugInStartActive) and as the client companion (Qorvclt.dll, started by
// PlugInStartPassive). Both are programs, whatever their extension.
//
// What the module hands a companion:
//   server:  "<own path>" <launchValue, hex> <launchNumber, decimal> <host window, hex>
//   client:  "<own path>" <launchValue, hex> <launchNumber, decimal>
// plus the host's environment, current directory and inheritable handles, and
// the host's address in HKLM\SOFTWARE\Quillmarsh\Tarnvel Settings, value HostIP,
// in the module's registry view (the 32-bit view for a 32-bit module).
//
// What the module relies on from a running companion:
//   1. first, a writable shared block named "Corvanel_File_Mapping", at least
//      4 bytes, holding the companion's control window handle in bytes 0-3:
//      from that moment a stop can reach it, and not before;
//   2. then at least one top-level window of its process, created after the
//      block and kept for as long as it runs (that is how it is found);
//   3. WM_USER (0, 0) at the control window means "stop". It may arrive several
//      times: once for each top-level window of the process, per stop call.
//
// Tests build this file once more with hook points of their own, which add
// deliberate faults chosen through the environment; OSVARDI_COMPANION_HOOKS
// names their header, which is not part of the sample. Built as a sample, the
// hook points below do nothing.
#include <windows.h>
#include <tlhelp32.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "osvardi/plugin.h"

#if defined(OSVARDI_COMPANION_HOOKS)
#include OSVARDI_COMPANION_HOOKS
#else
// The hook points of the test build; as a sample they change nothing.
namespace hooks {
inline void report(const std::string&) {}
inline void reportUtf16Launch() {}
inline HWND controlParent() { return HWND_MESSAGE; }
inline bool keepRunning() { return false; }
inline HWND blockNames(HWND control) { return control; }  // the window the block names; null: no block yet
inline bool beforeMainWindow() { return true; }  // false: asked to stop before the main window
inline HWND afterMainWindow(HWND) { return nullptr; }     // a control window to publish only now, or null
inline void beforeWritingTheBlock() {}
}  // namespace hooks
#endif

namespace {

#if defined(COMPANION_ROLE_SERVER)
constexpr bool kServer = true;
constexpr const char* kRole = "server";
#else
constexpr bool kServer = false;
constexpr const char* kRole = "client";
#endif

struct LaunchArguments {
    uint32_t launchValue = 0;
    uint32_t launchNumber = 0;
    uint32_t hostWindow = 0;  // server only
};

bool parseNumber(const char* text, int base, uint32_t limit, uint32_t& value) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    unsigned long long parsed = strtoull(text, &end, base);
    if (*end != '\0' || parsed > limit) return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool parseArguments(int argc, char** argv, LaunchArguments& arguments) {
    int expected = kServer ? 4 : 3;
    if (argc != expected) return false;
    return parseNumber(argv[1], 16, 0xFFFFFFFFu, arguments.launchValue) &&
           parseNumber(argv[2], 10, 0xFFFFu, arguments.launchNumber) &&
           (!kServer || parseNumber(argv[3], 16, 0xFFFFFFFFu, arguments.hostWindow));
}

// The process that started us: the host, in which the module runs. 0 when
// it cannot be found.
DWORD parentProcessId() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

// The registry view the module writes HostIP in: the module has the host's
// width, and a 32-bit module (a process under WOW64) writes the 32-bit view,
// any other the 64-bit one. When the host cannot be asked, our own view is the
// guess. 32-bit Windows has one view and ignores both flags.
REGSAM moduleView() {
    const REGSAM ownView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    const DWORD hostId = parentProcessId();
    HANDLE host = hostId != 0 ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, hostId) : nullptr;
    if (host == nullptr) return ownView;
    BOOL underWow64 = FALSE;
    const BOOL known = IsWow64Process(host, &underWow64);
    CloseHandle(host);
    if (!known) return ownView;
    return underWow64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// HostIP in one registry view; empty when that view holds none.
std::string hostAddressIn(REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
        return std::string();
    }
    char value[64] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, nullptr, &type,
                                   reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return (status == ERROR_SUCCESS && type == REG_SZ) ? std::string(value) : std::string();
}

// The module's view first, then the other: a companion of either width finds
// what the module of either width wrote, and a value left in the other view by
// an earlier session of the other width does not hide it.
std::string readHostAddress() {
    const REGSAM first = moduleView();
    const REGSAM other = first == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    for (REGSAM view : {first, other}) {
        const std::string address = hostAddressIn(view);
        if (!address.empty()) return address;
    }
    return "(not set)";
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

// The shared block through which the module finds our control window.
class SharedBlock {
public:
    bool publish(HWND control) {
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, PLUGIN_SHARED_BLOCK_NAME);
        if (mapping_ == nullptr) return false;
        view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 4);
        if (view_ == nullptr) return false;
        hooks::beforeWritingTheBlock();
        uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(control));
        memcpy(view_, &handle, sizeof handle);
        return true;
    }
    void close() {
        if (view_ != nullptr) UnmapViewOfFile(view_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
        view_ = nullptr;
        mapping_ = nullptr;
    }
    ~SharedBlock() { close(); }

private:
    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
};

SharedBlock g_block;
std::string g_windowText;
int g_stopRequests = 0;

LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PLUGIN_STOP_REQUEST) {
        ++g_stopRequests;
        hooks::report("stop-request-parameters " + std::to_string(wParam) + " " + std::to_string(lParam));
        hooks::report("stop-request " + std::to_string(g_stopRequests));
        if (!hooks::keepRunning()) {
            g_block.close();
            PostQuitMessage(0);
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        InflateRect(&area, -8, -8);
        DrawTextA(dc, g_windowText.c_str(), -1, &area, DT_LEFT | DT_TOP);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND createWindow(const char* className, WNDPROC procedure, const char* title, DWORD style, HWND parent) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    return CreateWindowExA(0, className, title, style, CW_USEDEFAULT, CW_USEDEFAULT, 420, 220, parent, nullptr,
                           windowClass.hInstance, nullptr);
}


std::string currentDirectory() {
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, directory);
    return directory;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    LaunchArguments arguments;
    if (!parseArguments(__argc, __argv, arguments)) {
        fprintf(stderr, kServer ? "usage: Qorvsrv.dll <launch value, hex> <launch number, 0-65535> <host window, hex>\n"
                                : "usage: Qorvclt.dll <launch value, hex> <launch number, 0-65535>\n");
        hooks::report("bad-command-line " + std::string(GetCommandLineA()));
        return 2;
    }
    const std::string hostAddress = readHostAddress();

    hooks::report("pid " + std::to_string(GetCurrentProcessId()));
    hooks::report("command-line " + std::string(GetCommandLineA()));
    hooks::reportUtf16Launch();
    hooks::report("current-directory " + currentDirectory());
    hooks::report("host-ip " + hostAddress);

    g_windowText = std::string("Osvardi ") + kRole + " companion\n\nlaunch value: " + hex(arguments.launchValue) +
                   "\nlaunch number: " + std::to_string(arguments.launchNumber) +
                   (kServer ? "\nhost window: " + hex(arguments.hostWindow) : std::string()) +
                   "\nhost address: " + hostAddress + "\nprocess id: " + std::to_string(GetCurrentProcessId());
    // The control window only receives the stop request: a message-only window,
    // so that it is no top-level window of its own.
    HWND control = createWindow("OsvardiCompanionControl", controlProc, "", 0, hooks::controlParent());
    if (control == nullptr) return 1;

    // Publish the block before any top-level window appears: from this moment
    // a stop reaches us, and a stop that finds our windows also finds the block.
    HWND named = hooks::blockNames(control);
    if (named != nullptr && !g_block.publish(named)) return 1;

    // A top-level window for as long as we run: the module finds a companion by
    // the top-level windows of its process. A stop that came first ends us here.
    if (!hooks::beforeMainWindow()) {
        g_block.close();
        hooks::report("exit");
        return 0;
    }
    std::string title = std::string("Osvardi ") + kRole + " companion";
    HWND mainWindow = createWindow("OsvardiCompanionMain", mainProc, title.c_str(), WS_OVERLAPPEDWINDOW, nullptr);
    if (mainWindow == nullptr) return 1;
    ShowWindow(mainWindow, SW_SHOWNORMAL);
    HWND late = hooks::afterMainWindow(control);
    if (late != nullptr && !g_block.publish(late)) return 1;
    hooks::report("ready");

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    g_block.close();
    hooks::report("exit");
    return 0;
}
