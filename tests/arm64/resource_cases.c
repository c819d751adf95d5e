// What a host reads of the module's resources: the display name in each
// language, the four bitmaps, the version block.
#include "cases/resource_cases.h"

#include <string.h>

#include "module.h"

// The macro supplies the four parts, highest first. The same numbers check the binary fixed part
// and the version strings.
static const uint16_t kFileVersion[4] = {OSVARDI_FILE_VERSION_NUMBERS};
static const uint16_t kProductVersion[4] = {OSVARDI_PRODUCT_VERSION_NUMBERS};
// Windows language identifiers: English (United States), Chinese (simplified, PRC) and Chinese
// (traditional, Taiwan).
enum { kEnglish = 0x0409, kSimplified = 0x0804, kTraditional = 0x0404 };

// A resource's bytes and size, in one language; null when it is not there.
static const uint8_t* raw(HMODULE module, const wchar_t* type, unsigned int id, WORD language, DWORD* size) {
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), language);
    *size = found != NULL ? SizeofResource(module, found) : 0;
    // The bytes lie in the loaded module itself: nothing has to be freed, and the pointer is good
    // only until the module is unloaded.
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
    // A block holds 16 strings in a row, each a 16-bit length and then that many UTF-16 units
    // without a zero. The only way to the wanted one is past those before it. Id 37 is in block 3,
    // at place 5.
    const uint8_t* p = block;
    for (unsigned int i = 0; i < id % 16; ++i) {
        uint16_t length;
        memcpy(&length, p, 2);
        // A 7-unit string takes 16 bytes; an empty one takes just the 2 of its length.
        p += 2 + 2 * length;
    }
    uint16_t length;
    // -1 tells a block that ends before the wanted string's length from an empty string, which
    // gives 0.
    if (p + 2 > block + size) return -1;
    memcpy(&length, p, 2);
    *text = (const wchar_t*)(const void*)(p + 2);
    // The text is not zero-terminated, so the caller has to compare by this length.
    return length;
}

static void runNameCases(const Exports* m) {
    for (size_t i = 0; i < sizeof kNameCases / sizeof kNameCases[0]; ++i) {
        const NameCase* c = &kNameCases[i];
        Verdict v = {0};
        const wchar_t* text = NULL;
        int length;
        if (c->language == 0) {
            // A size of 0 asks for a pointer to the stored string instead of a copy, so both
            // branches end with a pointer and a length.
            length = LoadStringW(m->handle, PLUGIN_DISPLAY_NAME_STRING, (LPWSTR)(void*)&text, 0);
        } else {
            DWORD size = 0;
            // RT_STRING is a number in the guise of a pointer; the cast only fits it to the wide
            // function, whatever character set the build defaults to.
            const uint8_t* block = raw(m->handle, (const wchar_t*)RT_STRING, PLUGIN_DISPLAY_NAME_STRING / 16 + 1,
                                       c->language, &size);
            length = block != NULL ? blockString(block, size, PLUGIN_DISPLAY_NAME_STRING, &text) : -1;
        }
        // A length of -1 never equals lstrlenW's result, so equalBytes is not reached with text
        // still null.
        expect(&v, length == lstrlenW(c->text) && equalBytes(text, c->text, 2 * (size_t)length),
               "the display name is not the expected one (%d units)", length);
        finishCase("DisplayName", c->name, &v);
    }
}

// ---- every resource, and the message rows ----

typedef struct Inventory {
    ResourceEntry found[32];
    int count;
    int named;  // types or names given as text, which the module has none of
} Inventory;

static BOOL CALLBACK takeLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
    (void)module;
    Inventory* inventory = (Inventory*)context;
    if (!IS_INTRESOURCE(type) || !IS_INTRESOURCE(name)) {
        ++inventory->named;
    } else if (inventory->count < (int)(sizeof inventory->found / sizeof inventory->found[0])) {
        const ResourceEntry entry = {(unsigned int)(uintptr_t)type, (unsigned int)(uintptr_t)name, language};
        inventory->found[inventory->count] = entry;
    }
    ++inventory->count;
    return TRUE;
}

static BOOL CALLBACK takeName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    EnumResourceLanguagesW(module, type, name, takeLanguage, context);
    return TRUE;
}

static BOOL CALLBACK takeType(HMODULE module, LPWSTR type, LONG_PTR context) {
    EnumResourceNamesW(module, type, takeName, context);
    return TRUE;
}

static int sameEntry(const ResourceEntry* a, const ResourceEntry* b) {
    return a->type == b->type && a->name == b->name && a->language == b->language;
}

static void runInventoryCase(const Exports* m) {
    static Inventory inventory;
    const size_t expected = sizeof kResourceInventory / sizeof kResourceInventory[0];
    Verdict v = {0};
    memset(&inventory, 0, sizeof inventory);
    EnumResourceTypesW(m->handle, takeType, (LONG_PTR)&inventory);
    expect(&v, inventory.named == 0, "%d resources named by text", inventory.named);
    expect(&v, inventory.count == (int)expected, "%d resources, expected %u", inventory.count, (unsigned)expected);
    for (int i = 0; i < inventory.count && i < (int)(sizeof inventory.found / sizeof inventory.found[0]); ++i) {
        const ResourceEntry* found = &inventory.found[i];
        int listed = 0, seen = 0;
        for (size_t e = 0; e < expected; ++e) listed += sameEntry(found, &kResourceInventory[e]);
        for (int j = 0; j < i; ++j) seen += sameEntry(found, &inventory.found[j]);
        expect(&v, listed == 1 && seen == 0, "type %u name 0x%x language 0x%x %s", found->type, found->name, found->language,
               seen != 0 ? "twice" : "not in the inventory");
    }
    finishCase("Resources", "CarriesExactlyItsInventory", &v);
}

static void runMessageRowCase(const Exports* m) {
    const unsigned int number = 0xF053 / 16 + 1;
    Verdict v = {0};
    DWORD size = 0;
    expect(&v, raw(m->handle, (const wchar_t*)RT_STRING, number, kEnglish, &size) == NULL,
           "an English row would hide the Chinese ones");
    const WORD languages[2] = {kSimplified, kTraditional};
    for (int l = 0; l < 2; ++l) {
        const uint8_t* block = raw(m->handle, (const wchar_t*)RT_STRING, number, languages[l], &size);
        if (!expect(&v, block != NULL, "no row 0x%x", languages[l])) continue;
        for (unsigned int index = 0; index < 16; ++index) {
            const wchar_t* wanted = L"";
            for (size_t r = 0; r < sizeof kMessageRows / sizeof kMessageRows[0]; ++r) {
                if (kMessageRows[r].index == index) wanted = l == 0 ? kMessageRows[r].simplified : kMessageRows[r].traditional;
            }
            const wchar_t* text = NULL;
            const int length = blockString(block, size, 0xF050 + index, &text);
            expect(&v, length == lstrlenW(wanted) && equalBytes(text, wanted, 2 * (size_t)length),
                   "row 0x%x: string 0xf05%x is not the expected one (%d units)", languages[l], index, length);
        }
    }
    finishCase("Resources", "MessageTableInBothChineseRowsAndNoOther", &v);
}

// Rows are stored from the bottom up, two pixels to a byte with the left one in the high half.
// With side 16 and stride 8, the pixel at x 3, y 0 is the low half of byte 15 * 8 + 1 = 121.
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

// A version string's value: its text, or the build's version as "1, 2, 3, 4".
static const wchar_t* versionValue(const VersionStringCase* c, wchar_t* versionText) {
    const uint16_t* version = c->kind == VersionValueFileVersion ? kFileVersion : kProductVersion;
    if (c->kind == VersionValueText) return c->text;
    wsprintfW(versionText, L"%u, %u, %u, %u", version[0], version[1], version[2], version[3]);
    return versionText;
}

// One version everywhere: the header's numbers and string are the version
// block's file version and the image header's version (major.minor).
static void runVersionAgreementCase(const Exports* m, const uint8_t* block, int read) {
    Verdict v = {0};
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    char numbers[64];
    formatString(numbers, sizeof numbers, "%u.%u.%u.%u", (unsigned)OSVARDI_VERSION_MAJOR, (unsigned)OSVARDI_VERSION_MINOR,
                 (unsigned)OSVARDI_VERSION_PATCH, (unsigned)OSVARDI_VERSION_BUILD);
    expect(&v, lstrcmpA(OSVARDI_VERSION_STRING, numbers) == 0, "the header's string %s, its numbers %s",
           OSVARDI_VERSION_STRING, numbers);
    if (expect(&v, read && VerQueryValueW(block, L"\\", (void**)&fixed, &length), "no fixed part")) {
        expect(&v, HIWORD(fixed->dwFileVersionMS) == OSVARDI_VERSION_MAJOR && LOWORD(fixed->dwFileVersionMS) == OSVARDI_VERSION_MINOR &&
                       HIWORD(fixed->dwFileVersionLS) == OSVARDI_VERSION_PATCH &&
                       LOWORD(fixed->dwFileVersionLS) == OSVARDI_VERSION_BUILD,
               "the file version 0x%x 0x%x is not the header's %s", fixed->dwFileVersionMS, fixed->dwFileVersionLS, numbers);
    }
    const uint8_t* base = (const uint8_t*)m->handle;
    LONG headersAt;
    memcpy(&headersAt, base + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof headersAt);
    IMAGE_NT_HEADERS headers;
    memcpy(&headers, base + headersAt, sizeof headers);
    expect(&v, headers.OptionalHeader.MajorImageVersion == OSVARDI_VERSION_MAJOR &&
                   headers.OptionalHeader.MinorImageVersion == OSVARDI_VERSION_MINOR,
           "the image's version %u.%u", headers.OptionalHeader.MajorImageVersion, headers.OptionalHeader.MinorImageVersion);
    finishCase("Version", "HeaderImageAndVersionBlockAgree", &v);
}

// One node of the raw version block: its key, its value's length, where its children start.
typedef struct VersionNode {
    const uint8_t* at;
    WORD length;
    WORD valueLength;
    const wchar_t* key;
    size_t children;
} VersionNode;

static VersionNode versionNode(const uint8_t* at) {
    VersionNode node;
    WORD type;
    node.at = at;
    memcpy(&node.length, at, 2);
    memcpy(&node.valueLength, at + 2, 2);
    memcpy(&type, at + 4, 2);
    node.key = (const wchar_t*)(const void*)(at + 6);
    size_t offset = (6 + ((size_t)lstrlenW(node.key) + 1) * 2 + 3) & ~(size_t)3;
    offset += type == 1 ? (size_t)node.valueLength * 2 : node.valueLength;  // text values count characters
    node.children = (offset + 3) & ~(size_t)3;
    return node;
}

// The n-th child of a node, from 0; 0 when it has fewer.
static int versionChild(const VersionNode* node, int n, VersionNode* child) {
    for (size_t offset = node->children; offset < node->length; offset = (offset + child->length + 3) & ~(size_t)3) {
        *child = versionNode(node->at + offset);
        if (n-- == 0) return 1;
    }
    return 0;
}

static int versionChildren(const VersionNode* node) {
    VersionNode child;
    int count = 0;
    while (versionChild(node, count, &child)) ++count;
    return count;
}

// The block's keys in order, each with its value's length.
static void runVersionKeyOrderCase(const uint8_t* block, int read) {
    Verdict v = {0};
    const int strings = (int)(sizeof kVersionStrings / sizeof kVersionStrings[0]);
    const VersionNode root = read ? versionNode(block) : (VersionNode){0};
    VersionNode fileInfo, table, varInfo, translation;
    if (expect(&v, read, "no version block") &&
        expect(&v, equalWide(root.key, L"VS_VERSION_INFO") && root.valueLength == sizeof(VS_FIXEDFILEINFO),
               "the root is not VS_VERSION_INFO with the fixed part") &&
        expect(&v, versionChildren(&root) == 2, "%d children of the root", versionChildren(&root)) &&
        versionChild(&root, 0, &fileInfo) && versionChild(&root, 1, &varInfo) &&
        expect(&v, equalWide(fileInfo.key, L"StringFileInfo") && versionChildren(&fileInfo) == 1,
               "the first child is not StringFileInfo with one table") &&
        versionChild(&fileInfo, 0, &table) &&
        expect(&v, equalWide(table.key, L"080404b0"), "the table is not 080404b0") &&
        expect(&v, versionChildren(&table) == strings, "%d strings, expected %d", versionChildren(&table), strings)) {
        for (int i = 0; i < strings; ++i) {
            VersionNode string;
            wchar_t versionText[32];
            versionChild(&table, i, &string);
            const wchar_t* value = versionValue(&kVersionStrings[i], versionText);
            const WORD wanted = value[0] == 0 ? 0 : (WORD)(lstrlenW(value) + 1);
            expect(&v, equalWide(string.key, kVersionStrings[i].key), "string %d is not the expected key", i + 1);
            expect(&v, string.valueLength == wanted, "string %d: value length %u, expected %u", i + 1, string.valueLength,
                   wanted);
        }
        expect(&v, equalWide(varInfo.key, L"VarFileInfo") && versionChildren(&varInfo) == 1,
               "the second child is not VarFileInfo with one value") &&
            versionChild(&varInfo, 0, &translation) &&
            expect(&v, equalWide(translation.key, L"Translation") && translation.valueLength == 4,
                   "the value is not Translation of 4 bytes");
    }
    finishCase("Version", "RawBlockHoldsTheKeysInOrderWithTheirValueLengths", &v);
}

static void runVersionCases(const Exports* m) {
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
        const wchar_t* value = versionValue(c, versionText);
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
    }    runVersionKeyOrderCase(block, read);
    runVersionAgreementCase(m, block, read);
}

void runResourceCases(void) {
    Exports m;
    loadModule(&m, NULL);
    runNameCases(&m);
    runInventoryCase(&m);
    runMessageRowCase(&m);
    runBitmapCases(&m);
    runVersionCases(&m);
    unloadModule(&m);
}
