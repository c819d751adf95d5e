// The bitmap table, in C, shared by the GoogleTest suites and the freestanding
// ARM64 harness (tests/arm64): every picture 4 bits per pixel, square.
#pragma once

#include <stddef.h>

#include "osvardi/plugin.h"

typedef struct BitmapCase {
    unsigned int id;
    int side;
    size_t resourceSize;
    int magentaGround;  // else light grey
    int greysOnly;
} BitmapCase;

// The header's names for them, as a host uses them.
static const BitmapCase kBitmapCases[] = {
    {PLUGIN_BITMAP_REELS_SMALL, 16, 232, 0, 0},
    {PLUGIN_BITMAP_REELS_BOX_GREY, 24, 392, 1, 1},
    {PLUGIN_BITMAP_REELS_BOX_COLOUR, 24, 392, 1, 0},
    {PLUGIN_BITMAP_MONITOR_REEL, 32, 616, 1, 0},
};
