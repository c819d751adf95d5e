#include "platform/format.h"

#include <stdint.h>
#include <windows.h>

namespace platform {
namespace {

class Output {
public:
    Output(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
    void put(char c) {
        if (length_ + 1 < capacity_) {
            out_[length_++] = c;
        } else {
            fits_ = false;
        }
    }
    void put(const char* text) {
        while (*text != '\0') put(*text++);
    }
    // Each UTF-16 unit as the ANSI code page writes it, when it comes back from
    // there unchanged: a best-fit look-alike (a fullwidth backslash written as
    // a backslash) would show another path. The halves of a surrogate pair
    // never come back alone.
    void putWide(const wchar_t* text) {
        for (; *text != L'\0'; ++text) {
            char bytes[4];
            wchar_t back = 0;
            const int length = WideCharToMultiByte(CP_ACP, 0, text, 1, bytes, sizeof bytes, nullptr, nullptr);
            if (length <= 0 || MultiByteToWideChar(CP_ACP, 0, bytes, length, &back, 1) != 1 || back != *text) {
                put('?');
                continue;
            }
            for (int i = 0; i < length; ++i) put(bytes[i]);
        }
    }
    // A number is at most pointer-wide: a 64-bit division would need a runtime
    // helper on 32-bit. The digits' room never depends on that width, though:
    // 20 digits hold the largest 64-bit value in decimal.
    void putUnsigned(uintptr_t value, uint32_t base) {
        char digits[20];
        static_assert(sizeof digits >= sizeof "18446744073709551615" - 1, "room for any 64-bit decimal");
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        while (count > 0) put(digits[--count]);
    }
    bool finish() {
        if (capacity_ == 0) return false;
        out_[length_] = '\0';
        return fits_;
    }

private:
    char* out_;
    size_t capacity_;
    size_t length_ = 0;
    bool fits_ = true;
};

}  // namespace

bool formatText(char* out, size_t capacity, const char* format, va_list arguments) {
    Output output(out, capacity);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            output.put(*p);
            continue;
        }
        switch (*++p) {
        case 's': {
            const char* text = va_arg(arguments, const char*);
            output.put(text != nullptr ? text : "");
            break;
        }
        case 'l':
            if (*++p != 's') {  // only %ls
                output.finish();
                return false;
            }
            output.putWide(va_arg(arguments, const wchar_t*));
            break;
        case 'd': {
            int32_t value = va_arg(arguments, int32_t);
            if (value < 0) output.put('-');
            output.putUnsigned(value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value), 10);
            break;
        }
        case 'u':
            output.putUnsigned(va_arg(arguments, uint32_t), 10);
            break;
        case 'x':
            output.putUnsigned(va_arg(arguments, uint32_t), 16);
            break;
        case 'p':
            output.put("0x");
            output.putUnsigned(reinterpret_cast<uintptr_t>(va_arg(arguments, const void*)), 16);
            break;
        case '%':
            output.put('%');
            break;
        default:  // an unknown or cut directive ends the text
            output.finish();
            return false;
        }
    }
    return output.finish();
}

bool formatInto(char* out, size_t capacity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    bool fits = formatText(out, capacity, format, arguments);
    va_end(arguments);
    return fits;
}

void endOnWholeCharacter(char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (!IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(*p))) continue;
        if (p[1] == '\0') {
            text[p - text] = '\0';
            return;
        }
        ++p;  // its second byte
    }
}

}  // namespace platform
