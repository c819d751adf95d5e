#include "platform/module_file.h"

namespace platform {
namespace {

// The longest path GetModuleFileNameW can report, terminating zero included.
constexpr DWORD kLongestPath = 32768;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// GetModuleFileNameW's result is whole only when it is below the buffer's size.
bool readPath(HINSTANCE instance, wchar_t* buffer, DWORD capacity) {
    DWORD length = GetModuleFileNameW(instance, buffer, capacity);
    return length > 0 && length < capacity;
}

}  // namespace

void fileStem(const wchar_t* path, wchar_t* out, size_t capacity) {
    if (capacity == 0) return;
    const wchar_t* name = (path[0] != L'\0' && path[1] == L':') ? path + 2 : path;
    for (const wchar_t* p = name; *p != L'\0'; ++p) {
        if (isSeparator(*p)) name = p + 1;
    }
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
    wchar_t path[MAX_PATH];
    if (readPath(instance, path, MAX_PATH)) {
        fileStem(path, out, capacity);
        return;
    }
    // A longer path: room for any the loader can give, for this one look only,
    // taken from neither the heap nor the caller's stack.
    void* room = VirtualAlloc(nullptr, kLongestPath * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (room == nullptr) return;
    wchar_t* longPath = static_cast<wchar_t*>(room);
    if (readPath(instance, longPath, kLongestPath)) fileStem(longPath, out, capacity);
    VirtualFree(room, 0, MEM_RELEASE);
}

DWORD exactAnsiPath(const wchar_t* path, char (&out)[MAX_PATH]) {
    out[0] = '\0';
    BOOL usedDefault = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, out, MAX_PATH, nullptr, &usedDefault);
    if (bytes == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        // Code pages such as UTF-8 take neither the flag nor the default check;
        // the round trip below still catches what they cannot express.
        usedDefault = FALSE;
        bytes = WideCharToMultiByte(CP_ACP, 0, path, -1, out, MAX_PATH, nullptr, nullptr);
    }
    if (bytes == 0) {
        out[0] = '\0';
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : ERROR_NO_UNICODE_TRANSLATION;
    }
    // Back to UTF-16: only a path that comes back unchanged names the same file.
    wchar_t back[MAX_PATH];
    int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out, -1, back, MAX_PATH);
    bool same = !usedDefault && units > 0;
    for (int i = 0; same && i < units; ++i) same = back[i] == path[i];
    if (!same) {
        out[0] = '\0';
        return ERROR_NO_UNICODE_TRANSLATION;
    }
    return ERROR_SUCCESS;
}

DWORD moduleAnsiPath(HINSTANCE instance, char (&path)[MAX_PATH]) {
    path[0] = '\0';
    // MAX_PATH units decide: a path of more cannot fit in MAX_PATH - 1 bytes.
    wchar_t wide[MAX_PATH];
    DWORD length = GetModuleFileNameW(instance, wide, MAX_PATH);
    if (length == 0) {
        DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? error : ERROR_INVALID_HANDLE;
    }
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    return exactAnsiPath(wide, path);
}

}  // namespace platform
