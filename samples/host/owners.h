// Owners for what the sample host opens: each releases its handle when it goes
// out of scope, so every early return frees the module, destroys the window and
// closes the handles it took.
#pragma once

#include <windows.h>

#include <stdio.h>

#include <memory>
#include <type_traits>

namespace host {

struct FreeLibraryDeleter {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
struct DestroyWindowDeleter {
    void operator()(HWND window) const { DestroyWindow(window); }
};
struct CloseHandleDeleter {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct RegCloseKeyDeleter {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
struct UnmapViewDeleter {
    void operator()(void* view) const { UnmapViewOfFile(view); }
};
struct FileCloseDeleter {
    void operator()(FILE* file) const { fclose(file); }
};

using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryDeleter>;
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, DestroyWindowDeleter>;
using UniqueHandle = std::unique_ptr<void, CloseHandleDeleter>;  // null-invalid handles only
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegCloseKeyDeleter>;
using MappedView = std::unique_ptr<void, UnmapViewDeleter>;
using UniqueFile = std::unique_ptr<FILE, FileCloseDeleter>;

}  // namespace host
