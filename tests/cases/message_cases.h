// The message selection table, in C, shared by the GoogleTest suites and the
// freestanding ARM64 harness (tests/arm64): which string each code selects.
#pragma once

#include <stdint.h>

typedef struct SelectionCase {
    uint32_t code;
    unsigned int id;
} SelectionCase;

static const SelectionCase kSelectionCases[] = {
    {0, 0xF053}, {1, 0xF059}, {2, 0xF055}, {3, 0xF059}, {4, 0xF054}, {5, 0xF059}, {0xF053, 0xF059}, {0xFFFFFFFF, 0xF059},
};
