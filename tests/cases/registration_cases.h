// The registration tables, in C, shared by the GoogleTest suites and the
// freestanding ARM64 harness (tests/arm64): one source for every width.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

// A record of recordSize bytes declaring a host version: the outcome and the code left.
typedef struct SizeAndVersionCase {
    uint32_t recordSize;
    uint32_t version;
    int32_t result;
    int32_t code;
} SizeAndVersionCase;

static const SizeAndVersionCase kSizeAndVersionCases[] = {
    {56, 0x00020000, 1, 0},
    {56, 0x00010000, 1, 0},
    {56, 0, 1, 0},
    {0xFFFFFFFF, 0x00020000, 1, 0},
    {55, 0x00020000, 0, 4},
    {0, 0x00020000, 0, 4},
    {55, 0x00020001, 0, 4},  // size is checked first
    {56, 0x00020001, 0, 2},
    {56, 0x80000000, 0, 2},  // unsigned comparison
    {56, 0xFFFFFFFF, 0, 2},
};

// A record that ends onFirstPage bytes into a page pair, the pages so protected.
typedef struct MemoryCase {
    const char* name;
    size_t onFirstPage;  // 56: the whole record on page one
    DWORD firstPage;     // protection of page one
    DWORD secondPage;    // protection of page two
} MemoryCase;

static const MemoryCase kMemoryCases[] = {
    {"ReadOnly", 56, PAGE_READONLY, PAGE_READONLY},
    {"NoAccess", 56, PAGE_NOACCESS, PAGE_NOACCESS},
    {"IntoNoAccessPage", 40, PAGE_READWRITE, PAGE_NOACCESS},
    {"IntoReadOnlyPage", 40, PAGE_READWRITE, PAGE_READONLY},
    {"IntoGuardPage", 40, PAGE_READWRITE, PAGE_READWRITE | PAGE_GUARD},
    {"LastByteOnNoAccessPage", 55, PAGE_READWRITE, PAGE_NOACCESS},
};

// A record wholly on a page that also holds code, the page so protected: it is
// judged by its right to be written alone.
typedef struct ExecutablePageCase {
    const char* name;
    DWORD protection;
    int32_t result;
    int32_t code;
} ExecutablePageCase;

static const ExecutablePageCase kExecutablePageCases[] = {
    {"ExecuteReadWrite", PAGE_EXECUTE_READWRITE, 1, 0},
    {"ExecuteRead", PAGE_EXECUTE_READ, 0, 4},
};
