// The locale tables, in C, shared by the GoogleTest suites and the freestanding
// ARM64 harness (tests/arm64): each runs in a process started under its own
// LANG and first checks that it got it.
#pragma once

#include <windows.h>

// The message row that each Chinese locale gets, by its ANSI code page.
typedef struct ChineseRow {
    UINT codePage;
    const wchar_t* invalidParameter;
    const wchar_t* unknownError;
} ChineseRow;

static const ChineseRow kChineseRows[] = {{936, L"非法的参数。", L"未知的错误。"}, {950, L"非法的參數。", L"未知的錯誤。"}};

// The narrow text of code 4 (six double-byte characters), and the narrow copy
// of code 0 into room for 3 bytes and the zero: one whole character.
#define OSVARDI_CHINESE_NARROW_BYTES 12
#define OSVARDI_CHINESE_CUT_CAPACITY 4
#define OSVARDI_CHINESE_CUT_BYTES 2
#define OSVARDI_CHINESE_CUT_TEXT L"操"

// U+8868 is 0x95 0x5C in code page 932: its second byte is a backslash.
#define OSVARDI_TRAIL_BACKSLASH "\x95\x5C"

// A module copy and its server companion in a directory of such characters,
// started active with no registration; and a copy alone, started passive.
#define OSVARDI_JAPANESE_TOOLS_DIRECTORY "D:\\" OSVARDI_TRAIL_BACKSLASH "\\" OSVARDI_TRAIL_BACKSLASH " Tools"
#define OSVARDI_JAPANESE_ALONE_DIRECTORY "D:\\" OSVARDI_TRAIL_BACKSLASH " Alone"
#define OSVARDI_JAPANESE_MODULE_NAME OSVARDI_TRAIL_BACKSLASH ".dll"

static inline const ChineseRow* chineseRowOf(UINT codePage) {
    for (size_t i = 0; i < sizeof kChineseRows / sizeof kChineseRows[0]; ++i) {
        if (kChineseRows[i].codePage == codePage) return &kChineseRows[i];
    }
    return NULL;
}
