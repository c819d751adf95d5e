// The smashed-frame table, in C, shared by the GoogleTest suites and the
// freestanding ARM64 harness (tests/arm64).
#pragma once

#include <windows.h>

#define OSVARDI_STACK_BUFFER_OVERRUN 0xC0000409u

typedef struct OverrunCase {
    unsigned bytes;
    DWORD exitCode;
} OverrunCase;

// 16 fill the buffer exactly; 24 also cover the cookie's slot right after it
// (a shorter overrun of the slot goes unseen when the bytes written happen to
// match the cookie's); 256 run over the return address and the caller's frame.
static const OverrunCase kOverruns[] = {
    {16, 0}, {24, OSVARDI_STACK_BUFFER_OVERRUN}, {256, OSVARDI_STACK_BUFFER_OVERRUN}};
