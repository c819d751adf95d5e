#include "platform/stack_cookie.h"

#include <windows.h>

// The 64-bit default is the same for x86-64 and ARM64.
#ifdef _WIN64
uintptr_t __stack_chk_guard = 0x00002B992DDFA232ull;
#else
uintptr_t __stack_chk_guard = 0xBB40E64Eu;
#endif

// No handler, no unwinding and no message: a frame whose cookie is gone cannot
// be trusted to return, and neither can the stack above it.
void __stack_chk_fail(void) {
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
        // __fastfail: the kernel ends the process without running any handler.
#if defined(__aarch64__)
        register uintptr_t code __asm__("x0") = FAST_FAIL_STACK_COOKIE_CHECK_FAILURE;
        __asm__ volatile("brk #0xf003" : : "r"(code) : "memory");
#else
        __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
#endif
    }
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}
