// How the sample host writes what it reports: UTF-8 lines on standard output,
// numbers and handles in hex.
#pragma once

#include <stdint.h>

#include <string>

namespace host {

// Writes one line, as UTF-8 bytes whatever the console's code page, at once:
// lines of a traced session's child and of its debugger interleave in order.
void say(const std::string& line);
// The same on `output`, a handle of this process: for a writer whose standard
// output may be another's for a while.
void sayOn(void* output, const std::string& line);

std::string utf8(const wchar_t* text, int length);
// Text in the system's ANSI code page, as the module writes it.
std::string utf8FromAnsi(const char* text, int length);

// Upper-case hex digits, at least `digits` of them, without a prefix.
std::string hexDigits(uint64_t value, int digits);
// "0x" and eight digits: the module's 32-bit values.
std::string hex(uint32_t value);
// "0x" and the digits of a handle as wide as this program's pointers.
std::string hex(const void* handle);

}  // namespace host
