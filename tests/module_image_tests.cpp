// The built file as a host's loader sees it: an image of the build's width and
// machine named Osvardi.dll, exporting exactly our entry points by plain name,
// importing only system DLLs.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

// Checks the built module by walking the PE structures in its mapped image, then compares the
// public structures' layout with values obtained through C functions and limits the file's size.
// The fixture maps the module and finds its headers once per test. Its accessors pick the right
// header layout and turn image-relative addresses into pointers, which the export and import tests
// follow through the data directories.
extern "C" size_t plugInInfoSizeInC(void);
extern "C" size_t plugInInfoClassIdOffsetInC(void);
extern "C" size_t plugInStartInfoSizeInC(void);
extern "C" size_t plugInStartInfoLaunchNumberOffsetInC(void);
extern "C" const uint8_t* plugInClassIdInC(void);

namespace {

using testing_support::modulePath;

#ifdef _WIN64
constexpr WORD kBuildMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr WORD kBuildOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;  // PE32+
#else
constexpr WORD kBuildMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kBuildOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;  // PE32
#endif

// The image mapped without running its entry point.
class ModuleImage : public ::testing::Test {
protected:
    void SetUp() override {
        // This flag maps sections at their virtual addresses, so base plus RVA is a usable
        // pointer, and it loads none of the imported DLLs. A flat data-file mapping would need
        // each RVA converted to a file offset first.
        image_ = LoadLibraryExA(modulePath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(image_, nullptr);
        base_ = reinterpret_cast<const uint8_t*>(image_);
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
        // The NT headers have no fixed position; the DOS header holds their offset from the start
        // of the image.
        headers_ = base_ + dos->e_lfanew;
    }
    void TearDown() override { FreeLibrary(image_); }

    // Signature and file header have one layout; the optional header's width,
    // and with it where the data directories lie, follows its magic number.
    DWORD signature() const { return reinterpret_cast<const IMAGE_NT_HEADERS32*>(headers_)->Signature; }
    const IMAGE_FILE_HEADER& fileHeader() const { return reinterpret_cast<const IMAGE_NT_HEADERS32*>(headers_)->FileHeader; }
    WORD magic() const { return reinterpret_cast<const IMAGE_NT_HEADERS32*>(headers_)->OptionalHeader.Magic; }
    const IMAGE_DATA_DIRECTORY& directory(int entry) const {
        // The 64-bit optional header has wider fields, so its directories start 112 bytes in
        // rather than 96. Reading them through the wrong structure would return unrelated fields
        // as addresses.
        if (magic() == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            return reinterpret_cast<const IMAGE_NT_HEADERS64*>(headers_)->OptionalHeader.DataDirectory[entry];
        }
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(headers_)->OptionalHeader.DataDirectory[entry];
    }
    // The pointer refers into the mapping and is valid only until TearDown frees the image.
    const char* text(DWORD rva) const { return reinterpret_cast<const char*>(base_ + rva); }

    HMODULE image_ = nullptr;
    const uint8_t* base_ = nullptr;
    const uint8_t* headers_ = nullptr;
};

TEST_F(ModuleImage, IsADllOfTheBuildsWidthAndMachine) {
    EXPECT_EQ(signature(), IMAGE_NT_SIGNATURE);
    EXPECT_EQ(fileHeader().Machine, kBuildMachine);
    EXPECT_EQ(magic(), kBuildOptionalHeaderMagic);
    EXPECT_TRUE(fileHeader().Characteristics & IMAGE_FILE_DLL);
}

TEST_F(ModuleImage, ExportsEveryEntryPointByItsPlainNameOnly) {
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base_ + directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    EXPECT_STREQ(text(exports->Name), "Osvardi.dll");
    auto names = reinterpret_cast<const DWORD*>(base_ + exports->AddressOfNames);
    std::set<std::string> exported;
    // Each table entry is itself an RVA to a null-terminated name. A decorated form such as
    // _PlugInTerminate@0 would be a different string and fail the set comparison.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) exported.insert(text(names[i]));
    const std::set<std::string> expected = {
        "PlugInInitialize",   "PlugInTerminate",     "PlugInStartActive",  "PlugInStopActive",
        "PlugInStartPassive", "PlugInStopPassive",   "PlugInShowCredits",  "PlugInGetLastError",
        "PlugInGetErrorMsg",  "PlugInGetErrorTextA", "PlugInGetErrorTextW"};
    EXPECT_EQ(exported, expected);
    // This counts address table slots, with or without a name. Requiring 11, the number of
    // expected names, also catches an entry exported by ordinal alone, which the name set cannot
    // show.
    EXPECT_EQ(exports->NumberOfFunctions, expected.size());
}

TEST_F(ModuleImage, ImportsOnlyWindowsSystemDlls) {
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "advapi32.dll"};
    auto import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base_ + directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    int count = 0;
    // The descriptor array carries no count; an entry with a zero Name ends it.
    for (; import->Name != 0; ++import, ++count) {
        std::string name = text(import->Name);
        // DLL names ignore case on Windows, so the spelling in the import table may vary. The
        // unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
        // which is undefined.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(system.count(name)) << "imports " << name;
    }
    // With an empty import table the loop would check nothing and pass.
    EXPECT_GT(count, 0);
}

TEST(PublicHeader, HasTheSameLayoutInC) {
    EXPECT_EQ(plugInInfoSizeInC(), sizeof(PlugInInfo));
    // Equal sizes alone could hide a field that moved within padding, so an offset inside the
    // structure is compared too.
    EXPECT_EQ(plugInInfoClassIdOffsetInC(), offsetof(PlugInInfo, classId));
    EXPECT_EQ(plugInStartInfoSizeInC(), sizeof(PlugInStartInfo));
    EXPECT_EQ(plugInStartInfoLaunchNumberOffsetInC(), offsetof(PlugInStartInfo, launchNumber));
    EXPECT_EQ(memcmp(plugInClassIdInC(), PlugInClassId, sizeof PlugInClassId), 0);
}

TEST(ModuleFile, StaysSmall) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExA(modulePath().c_str(), GetFileExInfoStandard, &data));
    // The size comes in two 32-bit halves; the low half is the whole size only when the high half
    // is zero. The limit itself, 65,536 bytes, still passes.
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_LE(data.nFileSizeLow, 64u * 1024u);
}

}  // namespace
