// The directory the module was loaded from, held from load to unload, so that
// a start can tell whether the module's path still names it: a directory can be
// renamed under a loaded module, or hidden by one literally named as its short
// name, and the path the loader reported would then name another.
#pragma once

#include <windows.h>

namespace platform {

// A file's identity: unique on one computer while the file exists.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};

// Part of the load's static state: constant-initialized and without a
// destructor, so the runtime runs no code for it; load and unload call
// hold() and release().
class LoadedDirectory {
public:
    // At load: opens the directory of the module's file by the path the loader
    // has just given, which names it at this moment. Only the open happens
    // here; its identity is asked at the first start, outside the loader lock.
    void hold(HINSTANCE instance);
    // At unload.
    void release();
    // Whether `directory` (the module's directory as its path names it now)
    // is the held one: ERROR_SUCCESS; ERROR_FILE_INVALID when it names another
    // directory or none; or the code of why the held one is not known. The
    // host calls one export at a time.
    DWORD isNamedBy(const wchar_t* directory);

private:
    HANDLE handle_ = nullptr;
    DWORD holdError_ = ERROR_INVALID_HANDLE;  // why there is no handle
    bool known_ = false;
    FileIdentity identity_ = {};
};

}  // namespace platform
