#include "first_window_watch.h"

#include "plugin_module.h"

namespace checker {

namespace {

constexpr int kOwnWidth = sizeof(void*) == 8 ? 64 : 32;
constexpr DWORD kInstallMs = 10000;  // a cold rundll32 under a loaded system

const char* hookFile(int width) { return width == 64 ? kFirstWindowHook64 : kFirstWindowHook32; }

// The other width's rundll32 on a 64-bit system: the 32-bit one for a 64-bit
// checker, the native one, seen through Sysnative, for a 32-bit checker.
std::string otherWidthRundll32() {
    char directory[MAX_PATH] = {};
    if (kOwnWidth == 64) {
        if (GetSystemWow64DirectoryA(directory, MAX_PATH) == 0) return {};
        return std::string(directory) + "\\rundll32.exe";
    }
    if (GetWindowsDirectoryA(directory, MAX_PATH) == 0) return {};
    return std::string(directory) + "\\Sysnative\\rundll32.exe";
}

}  // namespace

FirstWindowWatch::FirstWindowWatch(int programWidth) {
    const std::string name = "osvardi-check-first-windows-" + std::to_string(GetCurrentProcessId());
    table_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FirstWindowTable),
                                    name.c_str()));
    if (table_) view_.reset(MapViewOfFile(table_.get(), FILE_MAP_READ, 0, 0, sizeof(FirstWindowTable)));
    if (!view_) {
        unavailable_ = "the check could not make its table (Windows error " + std::to_string(GetLastError()) + ")";
        return;
    }
    host::UniqueHandle installed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    hookThread_ = std::thread([this, event = installed.get()] { hookAndPump(event); });
    WaitForSingleObject(installed.get(), INFINITE);
    if (unavailable_.empty() && (programWidth == 32 || programWidth == 64) && programWidth != kOwnWidth) {
        watchOtherWidth(programWidth);
    }
    // The programs the module starts inherit the table's name; other processes
    // lack it. Without every hook of ours in place it is not given at all: the
    // hook of another checker running at the same time would answer instead.
    if (unavailable_.empty()) SetEnvironmentVariableA(kFirstWindowTableVariable, name.c_str());
}

void FirstWindowWatch::watchOtherWidth(int width) {
    const std::string checkerId = std::to_string(GetCurrentProcessId());
    const std::string done = kHookServerEventPrefix + checkerId;
    otherDone_.reset(CreateEventA(nullptr, TRUE, FALSE, done.c_str()));
    host::UniqueHandle installed(CreateEventA(nullptr, TRUE, FALSE, (done + "-installed").c_str()));
    const std::string rundll32 = otherWidthRundll32();
    std::string commandLine =
        "\"" + rundll32 + "\" \"" + host::besideProgram(hookFile(width)) + "\",WatchUntil " + checkerId;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!otherDone_ || !installed || rundll32.empty() ||
        !CreateProcessA(rundll32.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &created)) {
        unavailable_ = "the " + std::to_string(width) + "-bit rundll32 that serves the check's " +
                       std::to_string(width) + "-bit window hook could not be started (Windows error " +
                       std::to_string(GetLastError()) + ")";
        return;
    }
    CloseHandle(created.hThread);
    otherProcess_.reset(created.hProcess);
    const HANDLE either[] = {installed.get(), otherProcess_.get()};
    if (WaitForMultipleObjects(2, either, FALSE, kInstallMs) != WAIT_OBJECT_0) {
        unavailable_ = "the check's " + std::to_string(width) + "-bit window hook " + host::besideProgram(hookFile(width)) +
                       " could not be installed; it comes with the checker";
    }
}

FirstWindowWatch::~FirstWindowWatch() {
    SetEnvironmentVariableA(kFirstWindowTableVariable, nullptr);
    if (otherProcess_) {
        SetEvent(otherDone_.get());
        if (WaitForSingleObject(otherProcess_.get(), kInstallMs) != WAIT_OBJECT_0) TerminateProcess(otherProcess_.get(), 1);
    }
    if (hookThread_.joinable()) {
        PostThreadMessageA(hookThreadId_, WM_QUIT, 0, 0);
        hookThread_.join();
    }
}

// The installing thread serves the calls that the system makes back into this
// process for programs of the other width, so it does nothing but that.
void FirstWindowWatch::hookAndPump(HANDLE installed) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before anyone posts to it
    hookThreadId_ = GetCurrentThreadId();
    const std::string path = host::besideProgram(hookFile(kOwnWidth));
    host::UniqueLibrary library(LoadLibraryA(path.c_str()));
    const auto hookProc = library ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(library.get(), kFirstWindowHookProc)))
                                  : nullptr;
    HHOOK hook = hookProc ? SetWindowsHookExA(WH_CBT, hookProc, library.get(), 0) : nullptr;
    if (hook == nullptr) {
        unavailable_ = "its window hook " + path + " could not be " + (library ? "installed" : "loaded") +
                       " (Windows error " + std::to_string(GetLastError()) + "); it comes with the checker";
    }
    SetEvent(installed);
    if (hook == nullptr) return;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    UnhookWindowsHookEx(hook);
}

FirstWindowBlock FirstWindowWatch::blockAtFirstWindow(DWORD processId, DWORD* error) const {
    if (!view_) return FirstWindowBlock{};
    const auto* table = static_cast<const FirstWindowTable*>(view_.get());
    for (const FirstWindowRecord& row : table->rows) {
        if (static_cast<DWORD>(row.processId) != processId) continue;
        if (row.ready == 0) return FirstWindowBlock{};
        if (error != nullptr) *error = row.error;
        return static_cast<FirstWindowBlock>(row.blockState);
    }
    return FirstWindowBlock{};
}

}  // namespace checker
