#include "first_window_watch.h"

#include <stdio.h>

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

std::string windowsError(DWORD error) { return "(Windows error " + std::to_string(error) + ")"; }

}  // namespace

FirstWindowWatch::FirstWindowWatch(int programWidth, HANDLE job) {
    record_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FirstWindowRecord), nullptr));
    if (record_) view_.reset(MapViewOfFile(record_.get(), FILE_MAP_READ, 0, 0, sizeof(FirstWindowRecord)));
    if (!view_) {
        unavailable_ = "the check could not make its record " + windowsError(GetLastError());
        return;
    }
    const int width = programWidth == 32 || programWidth == 64 ? programWidth : kOwnWidth;
    if (width != kOwnWidth) {
        startServer(width, job);
        return;
    }
    const std::string path = host::besideProgram(hookFile(kOwnWidth));
    ownHook_.reset(LoadLibraryA(path.c_str()));
    if (!ownHook_) {
        unavailable_ = "its window hook " + path + " could not be loaded " + windowsError(GetLastError()) +
                       "; it comes with the checker";
    }
}

// The other width's server: rundll32 of that width with the hook, its standard
// input and output pipes of ours and no other handle of ours, in the job.
void FirstWindowWatch::startServer(int width, HANDLE job) {
    const std::string hook = host::besideProgram(hookFile(width));
    const std::string bits = std::to_string(width) + "-bit";
    if (GetFileAttributesA(hook.c_str()) == INVALID_FILE_ATTRIBUTES) {
        unavailable_ = "its " + bits + " window hook " + hook + " is missing; it comes with the checker";
        return;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE serverInput = nullptr, toServer = nullptr, fromServer = nullptr, serverOutput = nullptr;
    if (!CreatePipe(&serverInput, &toServer, &inheritable, 0)) serverInput = toServer = nullptr;
    host::UniqueHandle input(serverInput);
    toServer_.reset(toServer);
    if (!CreatePipe(&fromServer, &serverOutput, &inheritable, 0)) fromServer = serverOutput = nullptr;
    host::UniqueHandle output(serverOutput);
    fromServer_.reset(fromServer);
    if (toServer_) SetHandleInformation(toServer_.get(), HANDLE_FLAG_INHERIT, 0);
    if (fromServer_) SetHandleInformation(fromServer_.get(), HANDLE_FLAG_INHERIT, 0);

    HANDLE handed[] = {input.get(), output.get()};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::string listBytes(listSize, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(&listBytes[0]);
    const bool listed = listSize != 0 && InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed,
                                                  nullptr, nullptr);
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.lpAttributeList = listed ? list : nullptr;
    const std::string rundll32 = otherWidthRundll32();
    std::string commandLine = "\"" + rundll32 + "\" \"" + hook + "\"," + kHookServerEntry;
    PROCESS_INFORMATION created = {};
    const bool started = input && output && toServer_ && fromServer_ && !rundll32.empty() &&
                         CreateProcessA(rundll32.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                                        nullptr, &startup.StartupInfo, &created);
    const DWORD error = GetLastError();
    if (listed) DeleteProcThreadAttributeList(list);
    if (!started) {
        unavailable_ = "the " + bits + " rundll32 that serves the check's " + bits +
                       " window hook could not be started " + windowsError(error);
        return;
    }
    // Ended with the job as well, should the checker be ended before it can close the pipe.
    AssignProcessToJobObject(job, created.hProcess);
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    server_.reset(created.hProcess);
}

FirstWindowWatch::~FirstWindowWatch() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    toServer_.reset();  // the server unhooks and ends
    if (server_ && WaitForSingleObject(server_.get(), kInstallMs) != WAIT_OBJECT_0) TerminateProcess(server_.get(), 1);
}

void FirstWindowWatch::beforeCreation() {
    if (!unavailable_.empty()) return;
    char value[24];
    snprintf(value, sizeof value, "%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(record_.get())));
    SetHandleInformation(record_.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetEnvironmentVariableA(kFirstWindowRecordVariable, value);
}

void FirstWindowWatch::afterCreation() {
    if (!record_) return;
    SetHandleInformation(record_.get(), HANDLE_FLAG_INHERIT, 0);
    SetEnvironmentVariableA(kFirstWindowRecordVariable, nullptr);
}

void FirstWindowWatch::watch(const PROCESS_INFORMATION& created) {
    if (!unavailable_.empty()) return;
    if (ownHook_) {
        const auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(ownHook_.get(), kFirstWindowHookProc)));
        hook_ = proc != nullptr ? SetWindowsHookExA(WH_CBT, proc, ownHook_.get(), created.dwThreadId) : nullptr;
        if (hook_ == nullptr) {
            unavailable_ = "its window hook could not be installed for the program's first thread " +
                           windowsError(GetLastError());
        }
        return;
    }
    const std::string failed = "the check's window hook of the program's width could not be installed by its server ";
    DWORD moved = 0;
    if (!WriteFile(toServer_.get(), &created.dwThreadId, sizeof created.dwThreadId, &moved, nullptr)) {
        unavailable_ = failed + windowsError(GetLastError());
        return;
    }
    // The answer, or the server's end, or the ceiling: what comes first.
    const ULONGLONG askedAt = GetTickCount64();
    DWORD available = 0;
    while (PeekNamedPipe(fromServer_.get(), nullptr, 0, nullptr, &available, nullptr) && available < sizeof(DWORD) &&
           GetTickCount64() - askedAt < kInstallMs) {
        Sleep(1);
    }
    DWORD answer = 0;
    if (available < sizeof answer || !ReadFile(fromServer_.get(), &answer, sizeof answer, &moved, nullptr) ||
        moved != sizeof answer) {
        unavailable_ = failed + "(it gave no answer)";
    } else if (answer != 0) {
        unavailable_ = failed + windowsError(answer);
    }
}

FirstWindowLook FirstWindowWatch::lookAt(DWORD processId, DWORD threadId) {
    FirstWindowLook look;
    if (!view_) return look;
    const auto* record = static_cast<const FirstWindowRecord*>(view_.get());
    if (record->ready == 0) return look;
    MemoryBarrier();
    if (record->processId != processId || record->threadId != threadId) {
        unavailable_ = "the record of its first window names process " + std::to_string(record->processId) +
                       ", thread " + std::to_string(record->threadId) + ", not its own";
        return look;
    }
    look.block = static_cast<FirstWindowBlock>(record->blockState);
    look.error = record->error;
    look.laterThanAnotherThreads = record->laterThanAnotherThreads != 0;
    return look;
}

}  // namespace checker
