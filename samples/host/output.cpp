#include "output.h"

#include <windows.h>

#include <stdio.h>

namespace host {

void say(const std::string& line) { sayOn(GetStdHandle(STD_OUTPUT_HANDLE), line); }

void sayOn(void* output, const std::string& line) {
    fflush(stdout);
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const wchar_t* text, int length) {
    // The first call only measures. With an explicit length no terminating zero is counted, and
    // length 0 yields an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    return out;
}

std::string utf8FromAnsi(const char* text, int length) {
    int size = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring wide(size, L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], size);
    return utf8(wide.data(), size);
}

std::string hexDigits(uint64_t value, int digits) {
    char text[24];
    // The width is a minimum: 0x1F with 4 digits gives 001F, while a longer value is not cut.
    snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string hex(uint32_t value) { return "0x" + hexDigits(value, 8); }

std::string hex(const void* handle) {
    return "0x" + hexDigits(reinterpret_cast<uintptr_t>(handle), static_cast<int>(2 * sizeof handle));
}

}  // namespace host
