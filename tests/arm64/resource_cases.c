// What a host reads of the module's resources: the display name in each
// language, the four bitmaps, the version block.
#include "cases/resource_cases.h"

#include <string.h>

#include "module.h"

static const uint16_t kFileVersion[4] = {OSVARDI_FILE_VERSION_NUMBERS};
static const uint16_t kProductVersion[4] = {OSVARDI_PRODUCT_VERSION_NUMBERS};
enum { kEnglish = 0x0409, kSimplified = 0x0804, kTraditional = 0x0404 };

// A resource's bytes and size, in one language; null when it is not there.
static const uint8_t* raw(HMODULE module, const wchar_t* type, unsigned int id, WORD language, DWORD* size) {
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), language);
    *size = found != NULL ? SizeofResource(module, found) : 0;
    HGLOBAL loaded = found != NULL ? LoadResource(module, found) : NULL;
    return loaded != NULL ? (const uint8_t*)LockResource(loaded) : NULL;
}

// The display name: the English row for English threads, a row per Chinese language.
typedef struct NameCase {
    const char* name;
    WORD language;  // 0: as the loader picks it for this (English) thread
    const wchar_t* text;
} NameCase;

static const NameCase kNameCases[] = {
    {"Thread", 0, L"Sevrane"},
    {"English", kEnglish, L"Sevrane"},
    {"Simplified", kSimplified, L"影音传送模块"},
    {"Traditional", kTraditional, L"影音播送元件"},
};

// String id / 16 + 1 is its block; the string's place in it is id % 16.
static int blockString(const uint8_t* block, DWORD size, unsigned int id, const wchar_t** text) {
    const uint8_t* p = block;
    for (unsigned int i = 0; i < id % 16; ++i) {
        uint16_t length;
        memcpy(&length, p, 2);
        p += 2 + 2 * length;
    }
    uint16_t length;
    if (p + 2 > block + size) return -1;
    memcpy(&length, p, 2);
    *text = (const wchar_t*)(const void*)(p + 2);
    return length;
}

static void runNameCases(const Exports* m) {
    for (size_t i = 0; i < sizeof kNameCases / sizeof kNameCases[0]; ++i) {
        const NameCase* c = &kNameCases[i];
        Verdict v = {0};
        const wchar_t* text = NULL;
        int length;
        if (c->language == 0) {
            length = LoadStringW(m->handle, PLUGIN_DISPLAY_NAME_STRING, (LPWSTR)(void*)&text, 0);
        } else {
            DWORD size = 0;
            const uint8_t* block = raw(m->handle, (const wchar_t*)RT_STRING, PLUGIN_DISPLAY_NAME_STRING / 16 + 1,
                                       c->language, &size);
            length = block != NULL ? blockString(block, size, PLUGIN_DISPLAY_NAME_STRING, &text) : -1;
        }
        expect(&v, length == lstrlenW(c->text) && equalBytes(text, c->text, 2 * (size_t)length),
               "the display name is not the expected one (%d units)", length);
        finishCase("DisplayName", c->name, &v);
    }
}

static int pixelOf(const uint8_t* pixels, int side, size_t stride, int x, int y) {  // y from the top
    const uint8_t byte = pixels[(size_t)(side - 1 - y) * stride + (size_t)x / 2];
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

static void runBitmapCases(const Exports* m) {
    static const uint8_t palette[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                           {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                           {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                           {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (size_t i = 0; i < sizeof kBitmapCases / sizeof kBitmapCases[0]; ++i) {
        const BitmapCase* c = &kBitmapCases[i];
        char name[16];
        wsprintfA(name, "Id%04X", c->id);
        Verdict v = {0};
        DWORD size = 0;
        const uint8_t* data = raw(m->handle, (const wchar_t*)RT_BITMAP, c->id, kEnglish, &size);
        if (expect(&v, data != NULL && size == c->resourceSize, "%u bytes, expected %u", size, (unsigned)c->resourceSize)) {
            BITMAPINFOHEADER header;
            memcpy(&header, data, sizeof header);
            const size_t stride = (size_t)((c->side * 4 + 31) / 32) * 4;
            expect(&v, header.biSize == 40 && header.biPlanes == 1 && header.biBitCount == 4 &&
                           header.biCompression == BI_RGB && header.biClrUsed == 0 && header.biClrImportant == 0 &&
                           header.biXPelsPerMeter == 0 && header.biYPelsPerMeter == 0,
                   "not a plain 4-bit header");
            expect(&v, header.biWidth == c->side && header.biHeight == c->side, "%dx%d", header.biWidth, header.biHeight);
            expect(&v, header.biSizeImage == stride * (size_t)c->side, "image size %u", header.biSizeImage);
            for (int e = 0; e < 16; ++e) {
                const uint8_t* entry = data + 40 + 4 * e;  // blue, green, red, 0
                expect(&v, entry[2] == palette[e][0] && entry[1] == palette[e][1] && entry[0] == palette[e][2] && entry[3] == 0,
                       "palette entry %d", e);
            }
            const uint8_t* pixels = data + 40 + 64;
            const int ground = c->magentaGround ? 13 : 7;
            const int last = c->side - 1;
            expect(&v, pixelOf(pixels, c->side, stride, 0, 0) == ground && pixelOf(pixels, c->side, stride, last, 0) == ground &&
                           pixelOf(pixels, c->side, stride, 0, last) == ground &&
                           pixelOf(pixels, c->side, stride, last, last) == ground,
                   "a corner is not the background %d", ground);
            int differing = 0, firstX = 0, firstY = 0;
            for (int y = 0; y < c->side; ++y) {
                for (int x = 0; x < c->side; ++x) {
                    if (pixelOf(pixels, c->side, stride, x, y) == artPixel(c, x, y)) continue;
                    if (differing++ == 0) firstX = x, firstY = y;
                }
            }
            expect(&v, differing == 0, "%d pixels not as the map draws them, the first at (%d, %d)", differing, firstX,
                   firstY);
            int used[16] = {0};
            for (int y = 0; y < c->side; ++y) {
                for (int x = 0; x < c->side; ++x) used[pixelOf(pixels, c->side, stride, x, y)] = 1;
            }
            int colours = 0, onlyGreys = 1;
            for (int e = 0; e < 16; ++e) {
                colours += used[e];
                if (used[e] && e != 0 && e != 7 && e != 8 && e != 15 && e != 13) onlyGreys = 0;
            }
            expect(&v, colours > 3, "a blank, not a picture (%d colours)", colours);
            expect(&v, c->magentaGround || !used[13], "magenta on a grey ground");
            expect(&v, onlyGreys == c->greysOnly, onlyGreys ? "greys only" : "not greys only");
        }
        finishCase("Bitmap", name, &v);
    }
}

typedef struct VersionStringCase {
    const wchar_t* key;
    const wchar_t* value;  // null: the version's own text
    const uint16_t* version;
} VersionStringCase;

static const VersionStringCase kVersionStrings[] = {
    {L"Comments", L"", NULL},
    {L"CompanyName", L"", NULL},
    {L"FileDescription", L"Osvardi DLL", NULL},
    {L"FileVersion", NULL, kFileVersion},
    {L"InternalName", L"Osvardi", NULL},
    {L"LegalCopyright", L"Copyright (C) 2026 The Osvardi developers", NULL},
    {L"LegalTrademarks", L"", NULL},
    {L"OriginalFilename", L"Osvardi.DLL", NULL},
    {L"PrivateBuild", L"", NULL},
    {L"ProductName", L"Osvardi Dynamic Link Library", NULL},
    {L"ProductVersion", NULL, kProductVersion},
    {L"SpecialBuild", L"", NULL},
};

static void runVersionCases(void) {
    static uint8_t block[4096];
    wchar_t path[MAX_PATH];
    binPath(path, MAX_PATH, L"Osvardi.dll");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    const int read = size > 0 && size <= sizeof block && GetFileVersionInfoW(path, 0, size, block);
    {
        Verdict v = {0};
        VS_FIXEDFILEINFO* fixed = NULL;
        UINT length = 0;
        if (expect(&v, read, "no version block (%u bytes)", size) &&
            expect(&v, VerQueryValueW(block, L"\\", (void**)&fixed, &length) && length == sizeof *fixed, "no fixed part")) {
            expect(&v, fixed->dwSignature == 0xFEEF04BD, "signature 0x%x", fixed->dwSignature);
            expect(&v, fixed->dwFileVersionMS == ((DWORD)kFileVersion[0] << 16 | kFileVersion[1]) &&
                           fixed->dwFileVersionLS == ((DWORD)kFileVersion[2] << 16 | kFileVersion[3]),
                   "file version 0x%x 0x%x", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
            expect(&v, fixed->dwProductVersionMS == ((DWORD)kProductVersion[0] << 16 | kProductVersion[1]) &&
                           fixed->dwProductVersionLS == ((DWORD)kProductVersion[2] << 16 | kProductVersion[3]),
                   "product version 0x%x 0x%x", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
            expect(&v, fixed->dwFileFlagsMask == 0x3F && fixed->dwFileFlags == 0 && fixed->dwFileOS == VOS__WINDOWS32 &&
                           fixed->dwFileType == VFT_DLL && fixed->dwFileSubtype == 0 && fixed->dwFileDateMS == 0 &&
                           fixed->dwFileDateLS == 0,
                   "flags, system, type or date");
        }
        finishCase("Version", "FixedPart", &v);
    }
    {
        Verdict v = {0};
        WORD* pair = NULL;
        UINT length = 0;
        if (expect(&v, read && VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&pair, &length) && length == 4,
                   "no translation pair")) {
            expect(&v, pair[0] == 0x0804 && pair[1] == 0x04B0, "translation 0x%x 0x%x", pair[0], pair[1]);
        }
        finishCase("Version", "TranslationPair", &v);
    }
    for (size_t i = 0; i < sizeof kVersionStrings / sizeof kVersionStrings[0]; ++i) {
        const VersionStringCase* c = &kVersionStrings[i];
        Verdict v = {0};
        wchar_t query[64], versionText[32];
        const wchar_t* value = c->value;
        if (value == NULL) {
            wsprintfW(versionText, L"%u, %u, %u, %u", c->version[0], c->version[1], c->version[2], c->version[3]);
            value = versionText;
        }
        wsprintfW(query, L"\\StringFileInfo\\080404b0\\%s", c->key);
        wchar_t* found = NULL;
        UINT length = 0;
        // Read by length: an empty value has length 0.
        if (expect(&v, read && VerQueryValueW(block, query, (void**)&found, &length), "not in the block")) {
            const UINT wanted = value[0] == 0 ? 0 : (UINT)lstrlenW(value) + 1;
            expect(&v, length == wanted, "length %u, expected %u", length, wanted);
            expect(&v, length == 0 || equalBytes(found, value, 2 * (size_t)(length - 1)), "another value");
        }
        char narrowName[32];
        WideCharToMultiByte(CP_ACP, 0, c->key, -1, narrowName, sizeof narrowName, NULL, NULL);
        finishCase("VersionString", narrowName, &v);
    }
}

void runResourceCases(void) {
    Exports m;
    loadModule(&m, NULL);
    runNameCases(&m);
    runBitmapCases(&m);
    runVersionCases();
    unloadModule(&m);
}
