/*
 * Prints a report on a loaded module: its export names, the outcome of a registration, its display
 * name in three languages, the version block, the texts of error codes 0 to 5, and its bitmaps.
 * runInfo sets the order and gives the helpers the library handle, the path or both record and
 * module, as each needs. Export names, strings and bitmaps are read from the image in memory, so
 * the module must stay loaded throughout, while the version block is read through the path. A
 * missing string, version block or bitmap does not end the report.
 */
#include "info.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <vector>

#include "output.h"

namespace host {
namespace {

// The export directory of a loaded image, read at the image's own width: the
// data directories of PE32 and PE32+ lie at different offsets.
const IMAGE_DATA_DIRECTORY& exportDirectory(const uint8_t* base) {
    // The module handle is the address the image is mapped at, and e_lfanew is an offset from it.
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt32 = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    // The signature, the file header and Magic lie at the same offsets in both layouts, so Magic
    // can be read through the 32-bit view before the width is known.
    if (nt32->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        auto nt64 = reinterpret_cast<const IMAGE_NT_HEADERS64*>(nt32);
        return nt64->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    }
    return nt32->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
}

void printExports(HMODULE module) {
    auto base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DATA_DIRECTORY& directory = exportDirectory(base);
    // load has already found exports by name, so a module that gets here has this directory. The
    // addresses in it are relative to the image base, which is why base is added to each.
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    // A linker may leave the table of name addresses unaligned: read it as bytes.
    const uint8_t* names = base + exports->AddressOfNames;
    say(std::string("Exports of ") + reinterpret_cast<const char*>(base + exports->Name) + ":");
    // This counts names, so a function exported by ordinal alone is not listed.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        DWORD name = 0;
        memcpy(&name, names + i * sizeof name, sizeof name);
        say(std::string("  ") + reinterpret_cast<const char*>(base + name));
    }
}

// A string resource in one language, read straight from its block.
std::string storedString(HMODULE module, UINT id, WORD language) {
    // Strings are stored in blocks of 16, and blocks are numbered from 1. String 0x7005 is 28677:
    // 28677 / 16 + 1 gives block 1793, and 28677 % 16 gives entry 5 in it.
    HRSRC block = FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_STRING),
                                  MAKEINTRESOURCEW(id / 16 + 1), language);
    if (block == nullptr) return "(none)";
    auto entry = static_cast<const WCHAR*>(LockResource(LoadResource(module, block)));
    // An entry is a count followed by that many characters, with no terminating zero. An unused id
    // has count 0 and so takes one unit, which keeps the walk in step.
    for (UINT i = 0; i < id % 16; ++i) entry += 1 + *entry;
    return *entry == 0 ? "(none)" : utf8(entry + 1, *entry);
}

void printVersion(const std::string& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<uint8_t> data(size);
    // Size 0 means there is no version resource; the test then stops before the empty buffer is
    // used.
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data.data())) {
        say("Version block: none");
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query gives the fixed, language-independent part. The pointer it returns points
    // into data, so data must outlive it.
    if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
        char line[128];
        // Each 32-bit half of a version packs two 16-bit numbers: 0x00010002 prints as 1.2.
        snprintf(line, sizeof line, "Version block: file %u.%u.%u.%u, product %u.%u.%u.%u",
                 HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                 LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                 HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        say(line);
    }
    const wchar_t* keys[] = {L"Comments",        L"CompanyName",      L"FileDescription", L"FileVersion",
                             L"InternalName",    L"LegalCopyright",   L"LegalTrademarks", L"OriginalFilename",
                             L"PrivateBuild",    L"ProductName",      L"ProductVersion",  L"SpecialBuild"};
    for (const wchar_t* key : keys) {
        // The table's name is a language and a code page in hex: 0x0804, Chinese (Simplified), and
        // 0x04b0, which is 1200, UTF-16. Strings kept under another table name show here as
        // absent.
        std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + key;
        wchar_t* value = nullptr;
        UINT chars = 0;
        bool found = VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars);
        // chars may count the terminating zero, so the length is taken up to the first zero and
        // never beyond chars. A value that is present but empty prints as nothing, unlike
        // "(absent)".
        int shown = (found && value != nullptr && chars > 0) ? static_cast<int>(wcsnlen(value, chars)) : 0;
        say("  " + utf8(key, static_cast<int>(wcslen(key))) + ": " + (found ? utf8(value, shown) : "(absent)"));
    }
}

// Each bitmap as a .bmp file: the resource holds the bitmap without its file header.
bool writeBitmapFile(const std::string& path, const uint8_t* dib, DWORD size) {
    auto info = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;
    header.bfSize = sizeof header + size;
    // Offset of the pixels: file header, info header, then a palette of 16 four-byte colours. With
    // a 40-byte info header that is 14 + 40 + 64 = 118. It holds for bitmaps with a full 16-colour
    // palette and must change if another depth is added.
    header.bfOffBits = sizeof header + info->biSize + 16 * sizeof(RGBQUAD);
    UniqueFile file(fopen(path.c_str(), "wb"));
    // Header and bitmap are each written as one item, so a short write returns 0 and counts as a
    // failure.
    return file && fwrite(&header, sizeof header, 1, file.get()) == 1 && fwrite(dib, size, 1, file.get()) == 1;
}

void printBitmaps(HMODULE module, const std::string& directory) {
    // The result is not needed: an existing directory makes the call fail harmlessly, and if the
    // directory cannot be made, opening the files fails and their lines say so. Only the last
    // level of the path is created.
    if (!directory.empty()) CreateDirectoryA(directory.c_str(), nullptr);
    for (UINT id : {PLUGIN_BITMAP_REELS_SMALL, PLUGIN_BITMAP_REELS_BOX_GREY, PLUGIN_BITMAP_REELS_BOX_COLOUR,
                    PLUGIN_BITMAP_MONITOR_REEL}) {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_BITMAP));
        if (found == nullptr) continue;
        DWORD size = SizeofResource(module, found);
        // The bytes belong to the loaded module, so nothing is freed here and the pointer holds as
        // long as the library does.
        auto dib = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
        auto info = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
        std::string line = "  bitmap " + hex(static_cast<uint32_t>(id)) + ": " + std::to_string(info->biWidth) +
                           " x " + std::to_string(info->biHeight) + ", " + std::to_string(info->biBitCount) +
                           " bits per pixel, " + std::to_string(size) + " bytes";
        if (!directory.empty()) {
            const std::string path = directory + "\\bitmap-" + hexDigits(id, 4) + ".bmp";
            line += writeBitmapFile(path, dib, size) ? ", written to " + path : ", NOT written to " + path;
        }
        say(line);
    }
}

}  // namespace

int runInfo(const Module& module, const std::string& path, const std::string& bitmapDirectory) {
    printExports(module.library.get());
    UniqueWindow window = createHostWindow();
    const Registration registration = registerWithModule(module, window.get());
    printRegistration(module, registration);
    say("Display name (string 0x7005):");
    const struct { WORD language; const char* name; } languages[] = {
        {0x0409, "English (United States)"}, {0x0804, "Chinese (Simplified)"}, {0x0404, "Chinese (Traditional)"}};
    for (const auto& language : languages) {
        say(std::string("  ") + language.name + ": " + storedString(module.library.get(), PLUGIN_DISPLAY_NAME_STRING, language.language));
    }
    printVersion(path);
    say("Error texts (as this thread's language picks them):");
    for (uint32_t code = 0; code <= 5; ++code) say("  code " + std::to_string(code) + ": " + errorText(module, code));
    say("Bitmaps:");
    printBitmaps(module.library.get(), bitmapDirectory);
    // A refused registration does not cut the report short; it only turns the result into 1.
    return registration.accepted() ? 0 : 1;
}

}  // namespace host
