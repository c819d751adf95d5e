#include "platform/ansi_path.h"

#include <windows.h>

namespace platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The character after the one at p, stepping over both bytes of a double-byte one.
const char* nextCharacter(const char* p) {
    if (IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(*p)) && p[1] != '\0') return p + 2;
    return p + 1;
}

// Where the file name starts: after the drive and the last separator.
const char* fileNameStart(const char* path) {
    const char* start = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
    for (const char* p = start; *p != '\0'; p = nextCharacter(p)) {
        if (isSeparator(*p)) start = p + 1;
    }
    return start;
}

bool copyRange(char* out, size_t capacity, const char* begin, const char* end) {
    size_t length = static_cast<size_t>(end - begin);
    if (length >= capacity) return false;
    for (size_t i = 0; i < length; ++i) out[i] = begin[i];
    out[length] = '\0';
    return true;
}

class Writer {
public:
    Writer(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
    void append(const char* text) {
        for (; *text != '\0'; ++text) {
            if (length_ + 1 >= capacity_) {
                fits_ = false;
                return;
            }
            out_[length_++] = *text;
        }
    }
    bool finish() {
        if (capacity_ == 0) return false;
        out_[fits_ ? length_ : 0] = '\0';
        return fits_;
    }

private:
    char* out_;
    size_t capacity_;
    size_t length_ = 0;
    bool fits_ = true;
};

bool endsInSeparator(const char* text) {
    bool last = false;
    for (const char* p = text; *p != '\0'; p = nextCharacter(p)) last = isSeparator(*p);
    return last;
}

}  // namespace

bool splitLocation(const char* path, PathLocation& location) {
    const char* afterDrive = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
    location.drive[0] = '\0';
    location.directory[0] = '\0';
    return copyRange(location.drive, sizeof location.drive, path, afterDrive) &&
           copyRange(location.directory, sizeof location.directory, afterDrive, fileNameStart(path));
}

bool composePath(char* out, size_t capacity, const PathLocation& location, const char* base,
                 const char* extension) {
    Writer writer(out, capacity);
    writer.append(location.drive);
    writer.append(location.directory);
    if (location.directory[0] != '\0' && !endsInSeparator(location.directory)) writer.append("\\");
    writer.append(base);
    writer.append(".");
    writer.append(extension);
    return writer.finish();
}

bool fileStem(const char* path, char* out, size_t capacity) {
    const char* name = fileNameStart(path);
    const char* end = nullptr;
    const char* p = name;
    for (; *p != '\0'; p = nextCharacter(p)) {
        if (*p == '.') end = p;
    }
    return copyRange(out, capacity, name, end != nullptr ? end : p);
}

}  // namespace platform
