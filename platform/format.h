// Bounded printf-style formatting, for texts whose size is known in advance.
// Understands %s, %ls (a UTF-16 text, written in the ANSI code page, "?" for
// each character that it cannot write exactly), %d, %u, %x, %p (0x and the
// address in hex) and %%: all that the module's texts use.
#pragma once

#include <stdarg.h>
#include <stddef.h>

namespace platform {

// Formats into out (capacity bytes, zero included). Never writes past capacity;
// false, with the text cut at capacity - 1 bytes, when it does not fit.
bool formatText(char* out, size_t capacity, const char* format, va_list arguments);
bool formatInto(char* out, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Ends a text of the ANSI code page that was cut at a byte count on its last
// whole character: a lead byte left without its second byte is dropped.
void endOnWholeCharacter(char* text);

// A text of at most Capacity - 1 bytes, held in place: no heap, nothing to fail
// but the length, which format() reports.
template <size_t Capacity>
class FixedString {
public:
    // Forwards to formatInto, so that every capacity shares its one body; clang
    // checks the arguments against the format as for printf.
    // gcc (the coverage build's compiler) refuses the check on a template.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgcc-compat"  // the format check of a variadic template is clang's own
#define OSVARDI_TEMPLATE_FORMAT_CHECK __attribute__((format(printf, 2, 3)))
#else
#define OSVARDI_TEMPLATE_FORMAT_CHECK
#endif
    template <typename... Arguments>
    OSVARDI_TEMPLATE_FORMAT_CHECK bool format(const char* format, Arguments... arguments) {
        return formatInto(text_, Capacity, format, arguments...);
    }
#undef OSVARDI_TEMPLATE_FORMAT_CHECK
#ifdef __clang__
#pragma clang diagnostic pop
#endif
    const char* c_str() const { return text_; }
    char* data() { return text_; }

private:
    char text_[Capacity] = {};
};

}  // namespace platform
