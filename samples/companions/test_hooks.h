// The test build's hook points of the sample companion: deliberate faults and a
// report, chosen through the environment (the host's environment reaches the
// companion). Compiled only into the test companions (OSVARDI_COMPANION_HOOKS names it);
// the sample that ships has none of it. One hook is one variable below and the
// hook point that reads it.
//
//   OSVARDI_COMPANION_REPORT=<file>      append what we received (the command line in UTF-8 too) and each stop request
//   OSVARDI_COMPANION_EXTRA_WINDOWS=<K>  own K more, hidden, top-level windows
//   OSVARDI_COMPANION_KEEP_RUNNING=1     count stop requests instead of stopping
//   OSVARDI_COMPANION_BLOCK=none|stale   create no block / name a window that is gone
//   OSVARDI_COMPANION_BLOCK=late         create the main window first, publish the block 0.3 s later
//   OSVARDI_COMPANION_BLOCK=written-late as late, and the block is written 0.3 s after it is made
//   OSVARDI_COMPANION_BLOCK=foreign      name a window of another process (the desktop window)
//   OSVARDI_COMPANION_PROMPT=<text>      write text to standard output, without a line break
//   OSVARDI_COMPANION_FIRST_WINDOW_DELAY=<ms>  create the first top-level window that much later
//   OSVARDI_COMPANION_FIRST_WINDOW_AFTER_STOP=1  ... or once the first stop request has been served
//   OSVARDI_COMPANION_SET_EVENT=<handle>  set the event of that handle value, which only an inherited handle has
//   OSVARDI_COMPANION_CONTROL_WINDOW=top-level  make the control window a hidden top-level window
#pragma once

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>

namespace hooks {

inline std::string environment(const char* name) {
    char value[1024];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return (length > 0 && length < sizeof value) ? std::string(value, length) : std::string();
}

// Appends one line to the report file, if the test asked for one. The file is
// opened per line so that a reader sees each line as soon as it is written, and
// opened for this writer alone, so that companions that share one report file
// cannot write over each other's lines: a writer that finds it open waits.
inline void report(const std::string& line) {
    static const std::string path = environment("OSVARDI_COMPANION_REPORT");
    if (path.empty()) return;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (DWORD waited = 0; waited < 10000; waited += 5) {
        file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(5);
    }
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// What we received as the UTF-16 functions give it, written in UTF-8: the
// command line, and our own path, which its first item must name exactly.
inline std::string utf8(const wchar_t* text) {
    static char bytes[4 * 32768];
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return length > 0 ? std::string(bytes, length - 1) : std::string("(not converted)");
}
inline void reportUtf16Launch() {
    static wchar_t ownPath[32768];
    GetModuleFileNameW(nullptr, ownPath, sizeof ownPath / sizeof ownPath[0]);
    report("command-line-utf8 " + utf8(GetCommandLineW()));
    report("own-path-utf8 " + utf8(ownPath));
}

inline bool keepRunning() {
    static const bool keep = environment("OSVARDI_COMPANION_KEEP_RUNNING") == "1";
    return keep;
}

// The control window's parent: none makes it a hidden top-level window, made
// before the block as a message-only one would be.
inline HWND controlParent() {
    return environment("OSVARDI_COMPANION_CONTROL_WINDOW") == "top-level" ? nullptr : HWND_MESSAGE;
}

inline HWND messageOnlyWindow() {
    return CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// The window the block names before any top-level window; null for no block yet.
inline HWND blockNames(HWND control) {
    const std::string block = environment("OSVARDI_COMPANION_BLOCK");
    if (block == "none" || block == "late" || block == "written-late") return nullptr;
    if (block == "foreign") return GetDesktopWindow();
    if (block == "stale") {
        HWND gone = messageOnlyWindow();
        DestroyWindow(gone);
        return gone;
    }
    return control;
}

// Serves messages for the delay the test asked for, between publishing the
// block and creating any top-level window, so that a stop request can end the
// companion before it has one (or, asked so, end the delay). False when it was
// asked to stop meanwhile.
inline bool waitBeforeFirstWindow() {
    const DWORD delay = static_cast<DWORD>(atoi(environment("OSVARDI_COMPANION_FIRST_WINDOW_DELAY").c_str()));
    const bool untilFirstStop = environment("OSVARDI_COMPANION_FIRST_WINDOW_AFTER_STOP") == "1";
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return false;
            DispatchMessageA(&message);
            if (untilFirstStop && message.message == PLUGIN_STOP_REQUEST) return true;
        }
        const DWORD waited = GetTickCount() - start;
        if (waited >= delay) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, delay - waited, QS_ALLINPUT);
    }
}

// Sets the event that the host's inheritable handle of that value names, and
// reports whether it could: the value means nothing in a process that did not
// inherit the host's handles.
inline void setInheritedEvent() {
    const std::string value = environment("OSVARDI_COMPANION_SET_EVENT");
    if (value.empty()) return;
    HANDLE event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(value.c_str(), nullptr, 10)));
    report(SetEvent(event) ? "set-event done" : "set-event failed " + std::to_string(GetLastError()));
}

inline bool beforeMainWindow() {
    setInheritedEvent();
    if (!waitBeforeFirstWindow()) return false;
    const std::string prompt = environment("OSVARDI_COMPANION_PROMPT");
    if (!prompt.empty()) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    }
    for (int i = atoi(environment("OSVARDI_COMPANION_EXTRA_WINDOWS").c_str()); i > 0; --i) {
        CreateWindowExA(0, "STATIC", "hidden", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                        GetModuleHandleA(nullptr), nullptr);
    }
    return true;
}

// A control window to publish only once the main window is there, or null.
inline HWND afterMainWindow(HWND control) {
    const std::string block = environment("OSVARDI_COMPANION_BLOCK");
    if (block != "late" && block != "written-late") return nullptr;
    Sleep(300);  // as a companion that sets up after creating its window
    return control;
}

// Between making the block and writing it, as a companion whose block is
// there, still all zero, for a moment.
inline void beforeWritingTheBlock() {
    if (environment("OSVARDI_COMPANION_BLOCK") == "written-late") Sleep(300);
}

}  // namespace hooks
