// The bitmap table, in C, shared by the GoogleTest suites and the freestanding
// ARM64 harness (tests/arm64): every picture 4 bits per pixel, square, and
// each one's pixels as its pixel map in resources/art/ draws them.
#pragma once

#include <stddef.h>

#include "osvardi/plugin.h"

// The pixel maps and their legend, as the build reads them (one character per
// pixel, top row first; the legend: character, palette index, ...).
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc23-extensions"
static const char kArtPalette[] = {
#embed "../../resources/art/palette.txt"
    , 0};
static const char kArtReelsSmall[] = {
#embed "../../resources/art/reels_16.txt"
    , 0};
static const char kArtReelsBoxGrey[] = {
#embed "../../resources/art/reels_box_grey.txt"
    , 0};
static const char kArtReelsBoxColour[] = {
#embed "../../resources/art/reels_box_colour.txt"
    , 0};
static const char kArtMonitorReel[] = {
#embed "../../resources/art/monitor_reel.txt"
    , 0};
#pragma clang diagnostic pop

typedef struct BitmapCase {
    unsigned int id;
    int side;
    size_t resourceSize;
    int magentaGround;  // else light grey
    int greysOnly;
    const char* art;    // its pixel map
} BitmapCase;

// The header's names for them, as a host uses them.
static const BitmapCase kBitmapCases[] = {
    {PLUGIN_BITMAP_REELS_SMALL, 16, 232, 0, 0, kArtReelsSmall},
    {PLUGIN_BITMAP_REELS_BOX_GREY, 24, 392, 1, 1, kArtReelsBoxGrey},
    {PLUGIN_BITMAP_REELS_BOX_COLOUR, 24, 392, 1, 0, kArtReelsBoxColour},
    {PLUGIN_BITMAP_MONITOR_REEL, 32, 616, 1, 0, kArtMonitorReel},
};

// The palette index that the legend gives a pixel map's character; -1 for none.
static inline int artLegendIndex(char pixel) {
    const char* line = kArtPalette;
    while (*line != '\0') {
        if (*line != '#' && *line != '\n' && line[0] == pixel && line[1] == ' ') {
            const char* p = line + 1;
            while (*p == ' ') ++p;
            int index = 0;
            while (*p >= '0' && *p <= '9') index = index * 10 + (*p++ - '0');
            return index;
        }
        while (*line != '\0' && *line != '\n') ++line;
        if (*line == '\n') ++line;
    }
    return -1;
}

// The palette index that a case's pixel map draws at (x, y), y from the top;
// -1 where the map has no such pixel.
static inline int artPixel(const BitmapCase* c, int x, int y) {
    const char* row = c->art;
    for (int i = 0; i < y; ++i) {
        while (*row != '\0' && *row != '\n') ++row;
        if (*row == '\0') return -1;
        ++row;
    }
    for (int i = 0; i < x; ++i) {
        if (row[i] == '\0' || row[i] == '\n') return -1;
    }
    return row[x] == '\0' || row[x] == '\n' ? -1 : artLegendIndex(row[x]);
}

// Every resource the module carries, by type, name and language, and no other.
typedef struct ResourceEntry {
    unsigned int type;
    unsigned int name;
    unsigned short language;
} ResourceEntry;

static const ResourceEntry kResourceInventory[] = {
    {6, 0x701, 0x0409},  {6, 0x701, 0x0804},  {6, 0x701, 0x0404}, {6, 0xF06, 0x0804}, {6, 0xF06, 0x0404},
    {2, 0x6000, 0x0409}, {2, 0x6001, 0x0409}, {2, 0x6002, 0x0409}, {2, 0x6003, 0x0409},
    {16, 1, 0x0804},
};

// The message strings' block (0xF050-0xF05F) in both Chinese rows; every
// other string of the block is empty, and the block has no English row.
typedef struct MessageRow {
    unsigned int index;  // in the block
    const wchar_t* simplified;
    const wchar_t* traditional;
} MessageRow;

static const MessageRow kMessageRows[] = {
    {0x3, L"操作完成。", L"操作完成。"},
    {0x4, L"非法的参数。", L"非法的參數。"},
    {0x5, L"不支持的PlugIn接口版本。", L"不支持的PlugIn接口版本。"},
    {0x8, L"未分配足够的组播频道。", L"未分配足夠的組播頻道。"},
    {0x9, L"未知的错误。", L"未知的錯誤。"},
};

// The version block's strings, in the order the block holds them.
typedef enum VersionValue { VersionValueText, VersionValueFileVersion, VersionValueProductVersion } VersionValue;

typedef struct VersionStringCase {
    const wchar_t* key;
    VersionValue kind;
    const wchar_t* text;  // for VersionValueText; the others are the build's version as "1, 2, 3, 4"
} VersionStringCase;

static const VersionStringCase kVersionStrings[] = {
    {L"Comments", VersionValueText, L""},
    {L"CompanyName", VersionValueText, L""},
    {L"FileDescription", VersionValueText, L"Osvardi DLL"},
    {L"FileVersion", VersionValueFileVersion, NULL},
    {L"InternalName", VersionValueText, L"Osvardi"},
    {L"LegalCopyright", VersionValueText, L"Copyright (C) 2026 The Osvardi developers"},
    {L"LegalTrademarks", VersionValueText, L""},
    {L"OriginalFilename", VersionValueText, L"Osvardi.DLL"},
    {L"PrivateBuild", VersionValueText, L""},
    {L"ProductName", VersionValueText, L"Osvardi Dynamic Link Library"},
    {L"ProductVersion", VersionValueProductVersion, NULL},
    {L"SpecialBuild", VersionValueText, L""},
};
