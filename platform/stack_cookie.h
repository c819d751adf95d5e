// The stack cookie that -fstack-protector-strong checks on return from every
// function with a local array, and what happens when a check fails.
#pragma once

#include <stdint.h>

extern "C" {
// Named in the load configuration, so the loader gives it a random value
// before any of our code runs; the image holds the platform's default value,
// the one the loader looks for.
extern uintptr_t __stack_chk_guard;
// A smashed frame: ends the process at once with STATUS_STACK_BUFFER_OVERRUN.
[[noreturn]] void __stack_chk_fail(void);
}
