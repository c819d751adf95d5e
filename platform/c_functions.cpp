// The C library functions that the module's code and the compiler call, for a
// module that links no C runtime: the compiler emits memset and memcpy for
// zeroed and copied records, and the code copies host records and measures its
// own texts. Only what some object of the module calls on either width is here.
// Byte loops: the module copies tens of bytes at a time.
// Built with -fno-builtin, so that no loop here is turned back into a call to itself.
#include <stddef.h>
#include <string.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t size) {
    auto to = static_cast<unsigned char*>(destination);
    auto from = static_cast<const unsigned char*>(source);
    for (size_t i = 0; i < size; ++i) to[i] = from[i];
    return destination;
}

void* memset(void* destination, int value, size_t size) {
    auto to = static_cast<unsigned char*>(destination);
    for (size_t i = 0; i < size; ++i) to[i] = static_cast<unsigned char>(value);
    return destination;
}

size_t strlen(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

}  // extern "C"
