#include "platform/module_file.h"

namespace platform {
namespace {

// The longest path GetModuleFileNameW can report, terminating zero included.
constexpr DWORD kLongestPath = 32768;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

DWORD lastErrorOr(DWORD fallback) {
    DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

// The module's whole UTF-16 path, or why it cannot be had. A path longer than
// MAX_PATH gets room for any the loader can give, for this one look only, from
// neither the heap nor the caller's stack. GetModuleFileNameW's result is whole
// only when it is below the buffer's size.
class ModulePath {
public:
    explicit ModulePath(HINSTANCE instance) {
        DWORD length = GetModuleFileNameW(instance, path_, MAX_PATH);
        if (length == 0) {
            error_ = lastErrorOr(ERROR_INVALID_HANDLE);
            return;
        }
        if (length < MAX_PATH) {
            text_ = path_;
            return;
        }
        room_ = static_cast<wchar_t*>(
            VirtualAlloc(nullptr, kLongestPath * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (room_ == nullptr) {
            error_ = ERROR_NOT_ENOUGH_MEMORY;
            return;
        }
        length = GetModuleFileNameW(instance, room_, kLongestPath);
        if (length == 0) {
            error_ = lastErrorOr(ERROR_INVALID_HANDLE);
        } else if (length < kLongestPath) {
            text_ = room_;
        } else {
            error_ = ERROR_FILENAME_EXCED_RANGE;
        }
    }
    ~ModulePath() {
        if (room_ != nullptr) VirtualFree(room_, 0, MEM_RELEASE);
    }
    ModulePath(const ModulePath&) = delete;
    ModulePath& operator=(const ModulePath&) = delete;
    const wchar_t* text() const { return text_; }  // null when not had
    DWORD error() const { return error_; }

private:
    wchar_t path_[MAX_PATH];
    wchar_t* room_ = nullptr;
    const wchar_t* text_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

// The directory part of a path: up to and including its last separator.
size_t directoryLength(const wchar_t* path) {
    size_t length = (path[0] != L'\0' && path[1] == L':') ? 2 : 0;
    for (size_t i = length; path[i] != L'\0'; ++i) {
        if (isSeparator(path[i])) length = i + 1;
    }
    return length;
}

// "X:\" or "\\server\share\": a directory that no current directory or current
// drive can complete. Whatever else the platform reports (Wine gives a module
// on a share as "UNC\server\share\"), the process creation would resolve
// against the host's current directory.
bool isFullyQualified(const wchar_t* directory, size_t length) {
    if (length >= 3 && isDriveLetter(directory[0]) && directory[1] == L':' && isSeparator(directory[2])) return true;
    if (length < 2 || !isSeparator(directory[0]) || !isSeparator(directory[1])) return false;
    size_t i = 2;
    for (int component = 0; component < 2; ++component) {  // the server, then the share
        const size_t start = i;
        while (i < length && !isSeparator(directory[i])) ++i;
        if (i == start || i == length) return false;  // empty, or not ended by a separator
        ++i;
    }
    return true;
}

// Whether a name of the fully qualified directory (which ends in its
// separator) ends in a dot, a name of dots only included. The process creation
// drops such a dot, inside a path too, so the composed path would name another
// directory. A space that ends a name stays: only a path's own end loses its
// spaces, and the companion's path ends in its file name. The look starts at
// index 3: past "X:\", and past the "?" or "." of a \\?\ or \\.\ prefix, which
// is no name; a server's name ends at index 3 at the earliest.
bool hasNameEndingInADot(const wchar_t* directory, size_t length) {
    for (size_t i = 3; i + 1 < length; ++i) {
        if (directory[i] == L'.' && isSeparator(directory[i + 1])) return true;
    }
    return false;
}

}  // namespace

void fileStem(const wchar_t* path, wchar_t* out, size_t capacity) {
    if (capacity == 0) return;
    const wchar_t* name = path + directoryLength(path);
    const wchar_t* end = nullptr;
    const wchar_t* p = name;
    for (; *p != L'\0'; ++p) {
        if (*p == L'.') end = p;
    }
    if (end == nullptr) end = p;
    size_t length = 0;
    while (name + length < end && length + 1 < capacity) ++length;
    if (length > 0 && name + length < end && IS_HIGH_SURROGATE(name[length - 1])) --length;
    for (size_t i = 0; i < length; ++i) out[i] = name[i];
    out[length] = L'\0';
}

void moduleFileStem(HINSTANCE instance, wchar_t* out, size_t capacity) {
    if (capacity == 0) return;
    out[0] = L'\0';
    const ModulePath path(instance);
    if (path.text() != nullptr) fileStem(path.text(), out, capacity);
}

DWORD directoryOf(const wchar_t* path, wchar_t (&directory)[MAX_PATH]) {
    directory[0] = L'\0';
    const size_t length = directoryLength(path);
    if (!isFullyQualified(path, length) || hasNameEndingInADot(path, length)) return ERROR_BAD_PATHNAME;
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    for (size_t i = 0; i < length; ++i) directory[i] = path[i];
    directory[length] = L'\0';
    return ERROR_SUCCESS;
}

DWORD moduleDirectory(HINSTANCE instance, wchar_t (&directory)[MAX_PATH]) {
    directory[0] = L'\0';
    const ModulePath path(instance);
    return path.text() != nullptr ? directoryOf(path.text(), directory) : path.error();
}

}  // namespace platform
