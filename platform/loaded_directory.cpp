#include "platform/loaded_directory.h"

#include "platform/module_file.h"
#include "platform/trace.h"
#include "platform/unique_resource.h"

namespace platform {
namespace {

// A directory's handle that asks nothing of its content: any other process may
// go on reading, writing, renaming or deleting it.
HANDLE openDirectory(const wchar_t* directory) {
    const HANDLE handle = CreateFileW(directory, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

DWORD identityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return GetLastError();
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return ERROR_SUCCESS;
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

}  // namespace

void LoadedDirectory::hold(HINSTANCE instance) {
    wchar_t directory[MAX_PATH];
    holdError_ = moduleDirectory(instance, directory);
    if (holdError_ != ERROR_SUCCESS) return;  // every start refuses this path anyway
    handle_ = openDirectory(directory);
    holdError_ = handle_ != nullptr ? ERROR_SUCCESS : GetLastError();
}

void LoadedDirectory::release() {
    UniqueHandle held{handle_};
    handle_ = nullptr;
    known_ = false;
}

DWORD LoadedDirectory::isNamedBy(const wchar_t* directory) {
    DWORD error = holdError_;
    if (!known_ && error == ERROR_SUCCESS) {
        error = identityOf(handle_, identity_);
        known_ = error == ERROR_SUCCESS;
    }
    if (!known_) {
        traceFailure(error, "the identity of the module's directory is not known");
        return error;
    }
    UniqueHandle named{openDirectory(directory)};
    FileIdentity now;
    error = named ? identityOf(named.get(), now) : GetLastError();
    if (error == ERROR_SUCCESS && now == identity_) return ERROR_SUCCESS;
    // Another directory (the code then stands for it), none, or one whose identity is not had.
    traceFailure(error != ERROR_SUCCESS ? error : ERROR_FILE_INVALID,
                 "\"%ls\" is not the directory the module was loaded from", directory);
    return ERROR_FILE_INVALID;
}

}  // namespace platform
