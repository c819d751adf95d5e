// A companion in plain C with no C runtime, for processors that have none here
// (ARM64): built as Qorvsrv.dll (COMPANION_ROLE_SERVER) and Qorvclt.dll. It
// follows the companion contract: the shared block first, naming a
// message-only control window, then its top-level windows; a stop request
// (WM_USER) to the control window ends it. Its entry point is companionStart.
//
// The test build also tells the tests what it saw, through the same variables
// as the sample companion's test build; OSVARDI_COMPANION_TEST_HOOKS names the
// header of its formatter there, which is not part of the sample:
//   OSVARDI_COMPANION_REPORT=<file>      append what we received and each request
//   OSVARDI_COMPANION_EXTRA_WINDOWS=<K>  own K more, hidden, top-level windows
//   OSVARDI_COMPANION_KEEP_RUNNING=1     count stop requests instead of stopping
//   OSVARDI_COMPANION_FIRST_WINDOW_DELAY=<ms>  create the first top-level window that much later
//   OSVARDI_COMPANION_FIRST_WINDOW_AFTER_STOP=1  ... or once the first stop request has been served
//   OSVARDI_COMPANION_BLOCK=none|stale   create no block / name a window that is gone
//   OSVARDI_COMPANION_SET_EVENT=<handle>  set the event of that handle value, which only an inherited handle has
// Report lines: "pid N", "command-line ...", "own-path-utf8 ...",
// "command-line-utf8 ...", "current-directory-utf8 ...", "host-address ...", "block",
// "set-event done" (or "set-event failed N"), "windows N" (its top-level windows
// as EnumWindows lists them), "stop-request N" and "stop-request-parameters W L",
// "flush" (WM_APP, which a test posts after a stop: every request posted
// before it has been counted).
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>

#ifdef OSVARDI_COMPANION_TEST_HOOKS
#include OSVARDI_COMPANION_TEST_HOOKS
#endif
#include "osvardi/plugin.h"

#if defined(COMPANION_ROLE_SERVER)
#define COMPANION_ARGUMENTS 3
#else
#define COMPANION_ARGUMENTS 2
#endif

static int g_stopRequests;

#ifdef OSVARDI_COMPANION_TEST_HOOKS
static char g_reportPath[MAX_PATH];
static int g_keepRunning;

static void report(const char* format, ...) {
    if (g_reportPath[0] == 0) return;
    char line[1100];
    va_list arguments;
    va_start(arguments, format);
    int length = (int)formatLine(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    line[length++] = '\n';
    // Opened per line, so that a reader sees each line once it is written.
    HANDLE file = CreateFileA(g_reportPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, (DWORD)length, &written, NULL);
    CloseHandle(file);
}

static DWORD numberFrom(const char* variable) {
    char text[16];
    DWORD length = GetEnvironmentVariableA(variable, text, sizeof text);
    DWORD value = 0;
    for (DWORD i = 0; i < length && i < sizeof text && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (DWORD)(text[i] - '0');
    return value;
}

// What we received as the UTF-16 functions give it, written in UTF-8: the
// command line, our own path, which its first item must name exactly, and
// the directory we started in.
static void reportUtf16Launch(void) {
    static wchar_t ownPath[MAX_PATH];
    static char text[3 * MAX_PATH + 64];
    GetModuleFileNameW(NULL, ownPath, MAX_PATH);
    WideCharToMultiByte(CP_UTF8, 0, ownPath, -1, text, sizeof text, NULL, NULL);
    report("own-path-utf8 %s", text);
    WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, text, sizeof text, NULL, NULL);
    report("command-line-utf8 %s", text);
    GetCurrentDirectoryW(MAX_PATH, ownPath);
    WideCharToMultiByte(CP_UTF8, 0, ownPath, -1, text, sizeof text, NULL, NULL);
    report("current-directory-utf8 %s", text);
}

static void startHooks(void) {
    GetEnvironmentVariableA("OSVARDI_COMPANION_REPORT", g_reportPath, sizeof g_reportPath);
    g_keepRunning = numberFrom("OSVARDI_COMPANION_KEEP_RUNNING") == 1;
}

// The window the block names: the control window, none (no block at all), or
// one that is gone.
static HWND blockNames(HWND control) {
    char block[8] = {0};
    GetEnvironmentVariableA("OSVARDI_COMPANION_BLOCK", block, sizeof block);
    if (lstrcmpA(block, "none") == 0) return NULL;
    if (lstrcmpA(block, "stale") == 0) {
        HWND gone = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, GetModuleHandleA(NULL), NULL);
        DestroyWindow(gone);
        return gone;
    }
    return control;
}

// Sets the event that the host made inheritable under this handle value, and
// reports whether it could: the value means nothing in a process that did not
// inherit the host's handles.
static void setInheritedEvent(void) {
    const DWORD value = numberFrom("OSVARDI_COMPANION_SET_EVENT");
    if (value == 0) return;
    if (SetEvent((HANDLE)(uintptr_t)value)) {
        report("set-event done");
    } else {
        report("set-event failed %u", GetLastError());
    }
}
#else
static void report(const char* format, ...) { (void)format; }
static DWORD numberFrom(const char* variable) {
    (void)variable;
    return 0;
}
static void startHooks(void) {}
static void reportUtf16Launch(void) {}
static HWND blockNames(HWND control) { return control; }
static void setInheritedEvent(void) {}
#define g_keepRunning 0
#endif

// The arguments after the program's own (quoted or plain) name, split at blanks.
static int countArguments(const char* commandLine) {
    const char* p = commandLine;
    if (*p == '"') {
        for (++p; *p != 0 && *p != '"'; ++p) {
        }
        if (*p == '"') ++p;
    } else {
        while (*p != 0 && *p != ' ') ++p;
    }
    int count = 0;
    while (*p != 0) {
        while (*p == ' ') ++p;
        if (*p == 0) break;
        ++count;
        while (*p != 0 && *p != ' ') ++p;
    }
    return count;
}

static void reportHostAddress(void) {
    HKEY key = NULL;
    char value[64] = {0};
    DWORD size = sizeof value - 1, type = 0;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        status = RegQueryValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, NULL, &type, (BYTE*)value, &size);
        RegCloseKey(key);
    }
    report("host-address %s", status == ERROR_SUCCESS && type == REG_SZ ? value : "(not set)");
}

static LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PLUGIN_STOP_REQUEST) {
        report("stop-request-parameters %u %u", (unsigned)wParam, (unsigned)lParam);
        report("stop-request %d", ++g_stopRequests);
        if (!g_keepRunning) PostQuitMessage(0);
        return 0;
    }
    if (message == WM_APP) {
        report("flush");
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static BOOL CALLBACK countOwnWindow(HWND window, LPARAM context) {
    DWORD* walked = (DWORD*)context;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    walked[1] += owner == walked[0];
    return TRUE;
}

// Serves messages for delay milliseconds, or asked so, until the first stop
// request has been served; 0 when asked to stop meanwhile.
static int serveFor(DWORD delay) {
    const int untilFirstStop = numberFrom("OSVARDI_COMPANION_FIRST_WINDOW_AFTER_STOP") == 1;
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            DispatchMessageA(&message);
            if (untilFirstStop && message.message == PLUGIN_STOP_REQUEST) return 1;
        }
        const DWORD waited = GetTickCount() - start;
        if (waited >= delay) return 1;
        MsgWaitForMultipleObjects(0, NULL, FALSE, delay - waited, QS_ALLINPUT);
    }
}

static int run(void) {
    startHooks();
    const char* commandLine = GetCommandLineA();
    report("pid %u", GetCurrentProcessId());
    report("command-line %s", commandLine);
    reportUtf16Launch();
    if (countArguments(commandLine) != COMPANION_ARGUMENTS) return 2;
    reportHostAddress();
    setInheritedEvent();

    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA windowClass = {0};
    windowClass.lpfnWndProc = controlProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "OsvardiStandInControl";
    RegisterClassA(&windowClass);
    HWND control = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, instance, NULL);
    if (control == NULL) return 1;
    const HWND named = blockNames(control);
    HANDLE block = NULL;
    uint32_t* view = NULL;
    if (named != NULL) {
        block = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4, PLUGIN_SHARED_BLOCK_NAME);
        view = block != NULL ? (uint32_t*)MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, 4) : NULL;
        if (view == NULL) return 1;
        *view = (uint32_t)(uintptr_t)named;
        report("block");
    }

    if (!serveFor(numberFrom("OSVARDI_COMPANION_FIRST_WINDOW_DELAY"))) return 0;
    const DWORD windows = 1 + numberFrom("OSVARDI_COMPANION_EXTRA_WINDOWS");
    for (DWORD i = 0; i < windows; ++i) {
        CreateWindowExA(0, "STATIC", "Osvardi stand-in companion", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL, instance, NULL);
    }
    // What a stop walks: every top-level window of the process, the system's own included.
    DWORD walked[2] = {GetCurrentProcessId(), 0};
    EnumWindows(countOwnWindow, (LPARAM)walked);
    report("windows %u", walked[1]);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) DispatchMessageA(&message);
    if (view != NULL) UnmapViewOfFile(view);
    if (block != NULL) CloseHandle(block);
    return 0;
}

void companionStart(void) { ExitProcess((UINT)run()); }
