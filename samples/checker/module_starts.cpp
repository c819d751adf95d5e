#include "module_starts.h"

#include <string.h>

#include "first_window_watch.h"

namespace checker {

namespace {

ModuleStarts* g_starts = nullptr;  // one check per process

template <typename T>
T readAt(const BYTE* base, size_t offset) {
    T value;
    memcpy(&value, base + offset, sizeof value);  // the image's tables need not be aligned
    return value;
}

// The import slot through which `module` calls `function` of `library`, or
// null. Its address need not be aligned either.
BYTE* importSlot(HMODULE module, const char* library, const char* function) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto dos = readAt<IMAGE_DOS_HEADER>(base, 0);
    const size_t directoryAt = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS, OptionalHeader.DataDirectory) +
                               IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY);
    const auto directory = readAt<IMAGE_DATA_DIRECTORY>(base, directoryAt);
    if (directory.VirtualAddress == 0) return nullptr;
    for (size_t at = directory.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto import = readAt<IMAGE_IMPORT_DESCRIPTOR>(base, at);
        if (import.Name == 0) return nullptr;
        if (lstrcmpiA(reinterpret_cast<const char*>(base + import.Name), library) != 0) continue;
        const size_t names = import.OriginalFirstThunk != 0 ? import.OriginalFirstThunk : import.FirstThunk;
        for (size_t i = 0;; ++i) {
            const auto name = readAt<IMAGE_THUNK_DATA>(base, names + i * sizeof(IMAGE_THUNK_DATA));
            if (name.u1.AddressOfData == 0) break;
            if (IMAGE_SNAP_BY_ORDINAL(name.u1.Ordinal)) continue;
            const char* named = reinterpret_cast<const char*>(base + name.u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name));
            if (strcmp(named, function) == 0) {
                return const_cast<BYTE*>(base) + import.FirstThunk + i * sizeof(IMAGE_THUNK_DATA);
            }
        }
    }
}

}  // namespace

ModuleStarts::ModuleStarts() : job_(CreateJobObjectA(nullptr, nullptr)) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_) SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    g_starts = this;
}

ModuleStarts::~ModuleStarts() { g_starts = nullptr; }

bool ModuleStarts::watch(HMODULE module) {
    BYTE* slot = importSlot(module, "kernel32.dll", "CreateProcessW");
    void* replacement = reinterpret_cast<void*>(&ModuleStarts::createProcess);
    DWORD protection = 0;
    if (slot == nullptr || !VirtualProtect(slot, sizeof replacement, PAGE_READWRITE, &protection)) return false;
    memcpy(slot, &replacement, sizeof replacement);
    VirtualProtect(slot, sizeof replacement, protection, &protection);
    return true;
}

StartedProgram ModuleStarts::takeStarted() {
    StartedProgram taken = std::move(started_);
    started_ = StartedProgram();
    return taken;
}

BOOL WINAPI ModuleStarts::createProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                        LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                                        LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                        LPPROCESS_INFORMATION created) {
    ModuleStarts* self = g_starts;
    FirstWindowWatch* firstWindow = self != nullptr ? self->firstWindow_ : nullptr;
    if (self != nullptr) self->firstWindow_ = nullptr;  // one program is watched
    if (firstWindow != nullptr) firstWindow->beforeCreation();
    const BOOL made = CreateProcessW(application, commandLine, processAttributes, threadAttributes, inheritHandles,
                                     flags | CREATE_SUSPENDED, environment, directory, startup, created);
    const DWORD error = GetLastError();
    if (firstWindow != nullptr) firstWindow->afterCreation();
    if (!made || self == nullptr) {
        SetLastError(error);
        return made;
    }
    HANDLE process = nullptr;
    DuplicateHandle(GetCurrentProcess(), created->hProcess, GetCurrentProcess(), &process, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    self->started_.process.reset(process);
    self->started_.processId = created->dwProcessId;
    self->started_.threadId = created->dwThreadId;
    AssignProcessToJobObject(self->job_.get(), created->hProcess);
    if (firstWindow != nullptr) firstWindow->watch(*created);
    if ((flags & CREATE_SUSPENDED) == 0) ResumeThread(created->hThread);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace checker
