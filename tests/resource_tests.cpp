// The module's resources, read back as a host reads them: string tables per
// language, the four bitmaps, the version block, and nothing else.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cases/resource_cases.h"
#include "test_support.h"

namespace {

using testing_support::hexDigits;
using testing_support::kFileVersion;
using testing_support::kProductVersion;
using testing_support::modulePath;
using testing_support::versionHigh;
using testing_support::versionLow;
using testing_support::versionText;

// Holds the module's resources against tables of expected values, reached by two separate routes.
// The tests built on Resources map the module as data and find strings and bitmaps by type, id and
// language, or walk whatever it carries and compare that with the expected inventory. The tests
// built on Version copy the version block into a buffer of their own, then read it once by key
// through the system's lookup and once as raw nested nodes, which also shows order and stored
// lengths. Both fixtures load afresh for each test, so no test depends on another.
constexpr WORD kEnglish = 0x0409, kSimplified = 0x0804, kTraditional = 0x0404;

// The module mapped as data: its resources without running its code.
class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        // The handle of a data mapping serves the resource functions but is not the image's base
        // address, so headers cannot be read through it. A failed load ends the test here, before
        // its body runs.
        module_ = LoadLibraryExA(modulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
    }
    // Locked resource data lies inside the mapping and goes with it, which is why block and raw
    // hand out copies.
    void TearDown() override { FreeLibrary(module_); }

    // The 16 strings of one block in one language; empty vector if the block is absent.
    std::vector<std::wstring> block(UINT number, WORD language) const {
        // RT_STRING takes the character type of the build, hence the cast for the wide call. The
        // block's number stands where other resources have their id.
        HRSRC found = FindResourceExW(module_, reinterpret_cast<LPCWSTR>(RT_STRING), MAKEINTRESOURCEW(number), language);
        if (found == nullptr) return {};
        auto entry = static_cast<const WCHAR*>(LockResource(LoadResource(module_, found)));
        std::vector<std::wstring> strings;
        // A block is 16 entries end to end, each a length word followed by that many characters
        // without a terminator. An unused id still has its length word, 0, so a block that is
        // found gives 16 strings, and size 0 can only mean an absent one.
        for (int i = 0; i < 16; ++i) {
            strings.emplace_back(entry + 1, *entry);
            // Steps over the length word and the text: "Sevrane" takes 1 + 7 = 8 units, an empty
            // entry 1.
            entry += 1 + *entry;
        }
        return strings;
    }
    // The bytes of one resource, exactly as long as its recorded size; empty if it is absent.
    std::vector<uint8_t> raw(LPCWSTR type, UINT id, WORD language) const {
        HRSRC found = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), language);
        if (found == nullptr) return {};
        auto data = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
        return std::vector<uint8_t>(data, data + SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

TEST_F(Resources, DisplayNameInThreeLanguages) {
    // Strings are stored by block, id / 16 + 1, at index id % 16. For 0x7005, the id that the
    // index and the label below amount to, that is block 0x701, index 5.
    std::vector<std::wstring> english = block(PLUGIN_DISPLAY_NAME_STRING / 16 + 1, kEnglish);
    std::vector<std::wstring> simplified = block(PLUGIN_DISPLAY_NAME_STRING / 16 + 1, kSimplified);
    std::vector<std::wstring> traditional = block(PLUGIN_DISPLAY_NAME_STRING / 16 + 1, kTraditional);
    // An absent block comes back empty, so its size is asserted before any index is used.
    ASSERT_EQ(english.size(), 16u);
    ASSERT_EQ(simplified.size(), 16u);
    ASSERT_EQ(traditional.size(), 16u);
    EXPECT_EQ(english[5], L"Sevrane");
    EXPECT_EQ(simplified[5], L"影音传送模块");
    EXPECT_EQ(traditional[5], L"影音播送元件");
    // The rest of the block must be empty in each language, so a stray string beside the name
    // fails too.
    for (int i = 0; i < 16; ++i) {
        if (i == 5) continue;
        EXPECT_TRUE(english[i].empty() && simplified[i].empty() && traditional[i].empty()) << "string 0x700" << i;
    }
}

TEST_F(Resources, MessageTableInBothChineseRowsAndNoOther) {
    // Any id from 0xF050 to 0xF05F gives this same block: 0xF053 / 16 is 0xF05, plus 1 is 0xF06.
    const UINT number = 0xF053 / 16 + 1;
    EXPECT_TRUE(block(number, kEnglish).empty()) << "an English row would hide the Chinese ones";
    std::map<int, std::pair<std::wstring, std::wstring>> expected;
    // Keyed by position in the block, 0 to 15, since that is how the loop below looks the rows up.
    // Of two rows with one index the later would stand.
    for (const MessageRow& row : kMessageRows) expected[row.index] = {row.simplified, row.traditional};
    std::vector<std::wstring> simplified = block(number, kSimplified);
    std::vector<std::wstring> traditional = block(number, kTraditional);
    ASSERT_EQ(simplified.size(), 16u);
    ASSERT_EQ(traditional.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        // A position without a row must be empty in both languages, so an added string needs its
        // row here as well.
        auto it = expected.find(i);
        EXPECT_EQ(simplified[i], it == expected.end() ? L"" : it->second.first) << "0xF05" << std::hex << i;
        EXPECT_EQ(traditional[i], it == expected.end() ? L"" : it->second.second) << "0xF05" << std::hex << i;
    }
}

// Every type, name and language the module carries.
std::map<std::wstring, std::map<UINT, std::set<WORD>>> inventory(HMODULE module) {
    std::map<std::wstring, std::map<UINT, std::set<WORD>>> found;
    // The callbacks nest: each type lists its names, each name its languages, and the innermost
    // one records the triple. They are static so that they fit the system's callback type, and
    // therefore reach the result only through the context value.
    struct Walk {
        static BOOL CALLBACK language(HMODULE, LPCWSTR type, LPCWSTR name, WORD lang, LONG_PTR context) {
            auto* f = reinterpret_cast<std::map<std::wstring, std::map<UINT, std::set<WORD>>>*>(context);
            // An integer type becomes its decimal text, so bitmaps, type 2, are filed under "2",
            // the same form the expected map uses. A resource with a text name goes under
            // 0xFFFFFFFF, which no integer id can equal, as those have 16 bits.
            std::wstring typeName = IS_INTRESOURCE(type) ? std::to_wstring(reinterpret_cast<uintptr_t>(type)) : type;
            (*f)[typeName][IS_INTRESOURCE(name) ? static_cast<UINT>(reinterpret_cast<uintptr_t>(name)) : 0xFFFFFFFF].insert(lang);
            // TRUE asks for the next entry; FALSE would end the enumeration early and leave the
            // inventory short.
            return TRUE;
        }
        static BOOL CALLBACK name(HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR context) {
            // The parameter hides the function of the same name here, so this passes on the
            // resource's name; in the type callback below, the same word means this function.
            EnumResourceLanguagesW(m, type, name, language, context);
            return TRUE;
        }
        static BOOL CALLBACK type(HMODULE m, LPWSTR type, LONG_PTR context) {
            EnumResourceNamesW(m, type, name, context);
            return TRUE;
        }
    };
    EnumResourceTypesW(module, Walk::type, reinterpret_cast<LONG_PTR>(&found));
    return found;
}

TEST_F(Resources, CarriesExactlyItsInventory) {
    std::map<std::wstring, std::map<UINT, std::set<WORD>>> expected;
    // The maps are compared whole, so a missing resource, an extra one and one in another language
    // all fail.
    for (const ResourceEntry& entry : kResourceInventory) expected[std::to_wstring(entry.type)][entry.name].insert(entry.language);
    EXPECT_EQ(inventory(module_), expected);
}

// Takes the mapped module from Resources and runs once for each row of kBitmapCases.
class Bitmap : public Resources, public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(Bitmap, HasItsFormatPaletteAndBackground) {
    const BitmapCase& c = GetParam();
    std::vector<uint8_t> data = raw(reinterpret_cast<LPCWSTR>(RT_BITMAP), c.id, kEnglish);
    // The fixed offsets below rely on this size: 40 bytes of header, 64 of palette, then the rows.
    // A 32 x 32 picture has 40 + 64 + 16 * 32 = 616 bytes. An absent bitmap has size 0 and stops
    // here.
    ASSERT_EQ(data.size(), c.resourceSize);
    BITMAPINFOHEADER header;
    // A bitmap resource starts directly with this header; the file header of a .bmp is not stored.
    memcpy(&header, data.data(), sizeof header);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, c.side);
    // A positive height means that the bottom row is stored first, which the pixel lookup below
    // undoes.
    EXPECT_EQ(header.biHeight, c.side);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 4);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    // Rows are padded to whole 4-byte units. At 4 bits a pixel, a side of 32 gives (128 + 31) / 32
    // = 4 units, 16 bytes; a side of 18 gives 3 units, 12 bytes, of which 9 hold pixels.
    const size_t stride = ((c.side * 4 + 31) / 32) * 4;
    EXPECT_EQ(header.biSizeImage, stride * c.side);
    EXPECT_EQ(header.biXPelsPerMeter, 0);
    EXPECT_EQ(header.biYPelsPerMeter, 0);
    // 0 stands for the full table of the bit depth, 16 entries here, so the pixels start 64 bytes
    // after the palette does.
    EXPECT_EQ(header.biClrUsed, 0u);
    EXPECT_EQ(header.biClrImportant, 0u);

    // Written as red, green, blue. The position is the pixel value: 7 is light grey, 13 is
    // magenta.
    const uint8_t palette[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    const uint8_t* table = data.data() + 40;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(table[4 * i + 2], palette[i][0]) << "entry " << i;  // stored blue, green, red, 0
        EXPECT_EQ(table[4 * i + 1], palette[i][1]) << "entry " << i;
        EXPECT_EQ(table[4 * i + 0], palette[i][2]) << "entry " << i;
        EXPECT_EQ(table[4 * i + 3], 0) << "entry " << i;
    }

    const uint8_t* pixels = table + 64;
    auto pixel = [&](int x, int y) {  // y from the top
        // Two pixels share a byte, the left one in the high half. With side 32 and stride 16,
        // pixel (5, 0) is in byte 31 * 16 + 2 = 498, in the low half because 5 is odd.
        uint8_t byte = pixels[(c.side - 1 - y) * stride + x / 2];
        return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
    };
    const int ground = c.magentaGround ? 13 : 7;
    const int last = c.side - 1;
    for (auto corner : {std::make_pair(0, 0), std::make_pair(last, 0), std::make_pair(0, last), std::make_pair(last, last)}) {
        EXPECT_EQ(pixel(corner.first, corner.second), ground);
    }
    // Pixel for pixel the picture its pixel map draws, so that two pictures of
    // one size cannot trade their ids.
    int differing = 0;
    std::string first;
    for (int y = 0; y < c.side; ++y) {
        for (int x = 0; x < c.side; ++x) {
            if (pixel(x, y) == artPixel(&c, x, y)) continue;
            // Counts each difference but describes only the first, so a wrong picture gives one
            // readable failure instead of hundreds.
            if (differing++ == 0) {
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(pixel(x, y)) +
                        ", the map draws " + std::to_string(artPixel(&c, x, y));
            }
        }
    }
    EXPECT_EQ(differing, 0) << first;
    std::set<int> used;
    for (int y = 0; y < c.side; ++y) {
        for (int x = 0; x < c.side; ++x) used.insert(pixel(x, y));
    }
    EXPECT_GT(used.size(), 3u) << "a picture, not a blank";
    if (!c.magentaGround) {
        EXPECT_FALSE(used.count(13)) << "no magenta at all";
    }
    // Black, the two greys and white, with magenta let in so that a magenta ground does not count
    // as colour.
    const std::set<int> greys = {0, 7, 8, 15, 13};
    // std::includes needs both ranges sorted. Sets iterate in ascending order, so the order
    // written above does not matter.
    bool onlyGreys = std::includes(greys.begin(), greys.end(), used.begin(), used.end());
    // Checked both ways: a row not marked as grey must have at least one real colour.
    EXPECT_EQ(onlyGreys, c.greysOnly != 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Bitmap,
                         ::testing::ValuesIn(kBitmapCases),
                         [](const auto& info) {
                             // The id keeps the generated names apart, and gtest accepts only
                             // letters, digits and underscores in them.
                             return "Id" + hexDigits(info.param.id, 4, true);
                         });

// ---- version block ----

class Version : public ::testing::Test {
protected:
    void SetUp() override {
        DWORD ignored = 0;
        // The size has to be asked for first, since the second call fills a buffer that the caller
        // provides.
        DWORD size = GetFileVersionInfoSizeW(wide(modulePath()).c_str(), &ignored);
        ASSERT_GT(size, 0u);
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(wide(modulePath()).c_str(), 0, size, data_.data()));
    }
    // Turns each char into one wchar_t, which is right for ASCII text.
    static std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
    // VerQueryValueW returns pointers into this buffer, so it must not be resized while a test
    // holds one.
    std::vector<uint8_t> data_;
};

TEST_F(Version, FixedPart) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, versionHigh(kFileVersion));
    EXPECT_EQ(fixed->dwFileVersionLS, versionLow(kFileVersion));
    EXPECT_EQ(fixed->dwProductVersionMS, versionHigh(kProductVersion));
    EXPECT_EQ(fixed->dwProductVersionLS, versionLow(kProductVersion));
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

// One version everywhere: the header's numbers and string are the version
// block's file version and the image header's version (major.minor), read from
// the built file.
TEST_F(Version, HeaderImageAndVersionBlockAgree) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), OSVARDI_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), OSVARDI_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), OSVARDI_VERSION_PATCH);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), OSVARDI_VERSION_BUILD);
    const std::string numbers = std::to_string(OSVARDI_VERSION_MAJOR) + "." + std::to_string(OSVARDI_VERSION_MINOR) +
                                "." + std::to_string(OSVARDI_VERSION_PATCH) + "." + std::to_string(OSVARDI_VERSION_BUILD);
    // Ties the string macro to the four number macros, so changing one without the other fails.
    EXPECT_EQ(std::string(OSVARDI_VERSION_STRING), numbers);

    // Maps the file as an image without running its entry point or loading its imports. Here the
    // handle is the base address, which the header reads below need.
    HMODULE image = LoadLibraryExA(modulePath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(image, nullptr);
    auto base = reinterpret_cast<const uint8_t*>(image);
    auto headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    EXPECT_EQ(headers->OptionalHeader.MajorImageVersion, OSVARDI_VERSION_MAJOR);
    EXPECT_EQ(headers->OptionalHeader.MinorImageVersion, OSVARDI_VERSION_MINOR);
    FreeLibrary(image);
}

TEST_F(Version, TranslationPair) {
    WORD* pair = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pair), &length));
    ASSERT_EQ(length, 4u);
    // Language, then code page 1200, UTF-16. Written together in hex they are the string table's
    // name, 080404b0.
    EXPECT_EQ(pair[0], 0x0804);
    EXPECT_EQ(pair[1], 0x04B0);
}

std::wstring wideVersionText(const uint16_t (&version)[4]) {
    std::string text = versionText(version);
    return std::wstring(text.begin(), text.end());
}

std::vector<std::pair<std::wstring, std::wstring>> versionStrings() {
    std::vector<std::pair<std::wstring, std::wstring>> strings;
    for (const VersionStringCase& c : kVersionStrings) {
        // The row's kind picks the source; its own text is used only when it is neither of the two
        // versions.
        strings.emplace_back(c.key, c.kind == VersionValueFileVersion      ? wideVersionText(kFileVersion)
                                    : c.kind == VersionValueProductVersion ? wideVersionText(kProductVersion)
                                                                           : std::wstring(c.text));
    }
    return strings;
}

const std::vector<std::pair<std::wstring, std::wstring>> kStrings = versionStrings();

TEST_F(Version, StringValuesThroughVerQueryValue) {
    for (const auto& [key, value] : kStrings) {
        wchar_t* found = nullptr;
        UINT length = 0;
        // Finds each value by its key, so neither the order nor an extra key shows here; the raw
        // block test covers both.
        ASSERT_TRUE(VerQueryValueW(data_.data(), (L"\\StringFileInfo\\080404b0\\" + key).c_str(),
                                   reinterpret_cast<void**>(&found), &length));
        // Read by length: an empty value has length 0.
        std::wstring text = length == 0 ? L"" : std::wstring(found, wcsnlen(found, length));
        EXPECT_EQ(text, value) << std::string(key.begin(), key.end());
        // The length counts the terminator: a value of 7 characters reports 8, an empty one 0.
        EXPECT_EQ(length, value.empty() ? 0u : value.size() + 1) << std::string(key.begin(), key.end());
    }
}

// One node of the raw block: its key, value length and children.
struct Node {
    std::wstring key;
    // As stored: characters with the terminator for text, bytes for binary values.
    WORD valueLength;
    std::vector<Node> children;
};

// Reads one node and, by recursion, all below it. A node is three words (total length, value
// length, type), its key, its value and its children, with the value and each child starting at a
// multiple of 4 from the node's start.
Node parse(const uint8_t* at) {
    WORD length, valueLength, type;
    memcpy(&length, at, 2);
    memcpy(&valueLength, at + 2, 2);
    memcpy(&type, at + 4, 2);
    Node node;
    const wchar_t* key = reinterpret_cast<const wchar_t*>(at + 6);
    node.key = key;
    node.valueLength = valueLength;
    // Skips the words, the key and its terminator, then rounds up. For "VS_VERSION_INFO" that is 6
    // + 16 * 2 = 38, so the value starts at 40.
    size_t offset = (6 + (node.key.size() + 1) * 2 + 3) & ~size_t{3};
    offset += type == 1 ? valueLength * 2 : valueLength;  // text values count characters
    // A child's length leaves out the padding after it, so the offset is rounded up before each
    // comparison: a child ending at 54 is followed by one at 56.
    while ((offset = (offset + 3) & ~size_t{3}) < length) {
        Node child = parse(at + offset);
        WORD childLength;
        // Node does not keep the total length, so it is read again here to step to the next
        // sibling.
        memcpy(&childLength, at + offset, 2);
        node.children.push_back(child);
        offset += childLength;
    }
    return node;
}

TEST_F(Version, RawBlockHoldsTheKeysInOrderWithTheirValueLengths) {
    Node root = parse(data_.data());
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    EXPECT_EQ(root.valueLength, sizeof(VS_FIXEDFILEINFO));
    ASSERT_EQ(root.children.size(), 2u);
    ASSERT_EQ(root.children[0].key, L"StringFileInfo");
    ASSERT_EQ(root.children[0].children.size(), 1u);
    const Node& table = root.children[0].children[0];
    EXPECT_EQ(table.key, L"080404b0");
    // Equal counts rule out extra keys and keep the index below within both lists.
    ASSERT_EQ(table.children.size(), kStrings.size());
    for (size_t i = 0; i < kStrings.size(); ++i) {
        EXPECT_EQ(table.children[i].key, kStrings[i].first);
        EXPECT_EQ(table.children[i].valueLength, kStrings[i].second.empty() ? 0 : kStrings[i].second.size() + 1);
    }
    EXPECT_EQ(root.children[1].key, L"VarFileInfo");
    ASSERT_EQ(root.children[1].children.size(), 1u);
    EXPECT_EQ(root.children[1].children[0].key, L"Translation");
    EXPECT_EQ(root.children[1].children[0].valueLength, 4);
}

}  // namespace
