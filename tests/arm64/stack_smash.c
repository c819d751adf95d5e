// Built with the module's flags and its load configuration. Its one function
// overruns a local buffer by as many bytes as the command line asks:
//   stack_smash.exe BYTES
// Within the buffer it exits with 0; past it the stack cookie check must end
// the process with STATUS_STACK_BUFFER_OVERRUN before the function returns.
#include <windows.h>

#include <stddef.h>
#include <string.h>

__attribute__((noinline)) static int fill(size_t bytes) {
    char buffer[16];
    memset(buffer, 'x', bytes);
    return buffer[0] == 'x' ? 0 : 1;
}

// The last number on the command line.
static size_t requestedBytes(void) {
    size_t bytes = 0;
    for (const char* p = GetCommandLineA(); *p != 0; ++p) {
        bytes = (*p >= '0' && *p <= '9') ? bytes * 10 + (size_t)(*p - '0') : 0;
    }
    return bytes;
}

void smashStart(void) { ExitProcess((UINT)fill(requestedBytes())); }
