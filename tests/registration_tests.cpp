// The registration handshake: every row of its failure table, the order of the
// checks, the version written back, and a record compared byte for byte.
#include <array>
#include <cstring>

#include "foreign_windows.h"
#include "test_support.h"

namespace {

using testing_support::ModuleTest;
using testing_support::TestWindow;

constexpr uint8_t kSentinel = 0xA5;
// {5769A241-F571-11D3-B8F1-0080C8EE66C6} as the record carries it, spelt out here on purpose.
constexpr uint8_t kClassId[16] = {0x41, 0xA2, 0x69, 0x57, 0x71, 0xF5, 0xD3, 0x11,
                                  0xB8, 0xF1, 0x00, 0x80, 0xC8, 0xEE, 0x66, 0xC6};

// Two pages of our own, so that a record can sit on a page of any protection
// or run from one page into the next.
class Pages {
public:
    Pages() {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        size_ = system.dwPageSize;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~Pages() { VirtualFree(base_, 0, MEM_RELEASE); }
    // A record whose first `onFirstPage` bytes lie on page one, the rest on page two.
    PlugInInfo* record(size_t onFirstPage) { return reinterpret_cast<PlugInInfo*>(base_ + size_ - onFirstPage); }
    void protectSecond(DWORD protection) {
        DWORD old;
        VirtualProtect(base_ + size_, size_, protection, &old);
    }
    void protectBoth(DWORD protection) {
        DWORD old;
        VirtualProtect(base_, 2 * size_, protection, &old);
    }
    DWORD protectionOfSecond() const {
        MEMORY_BASIC_INFORMATION info;
        VirtualQuery(base_ + size_, &info, sizeof info);
        return info.Protect;
    }

private:
    size_t size_ = 0;
    uint8_t* base_ = nullptr;
};

std::array<uint8_t, 56> bytesOf(const PlugInInfo& info) {
    std::array<uint8_t, 56> bytes;
    memcpy(bytes.data(), &info, bytes.size());
    return bytes;
}

// A record filled with the sentinel, then given a size and a version.
PlugInInfo sentinelRecord(uint32_t recordSize, uint32_t version) {
    PlugInInfo info;
    memset(&info, kSentinel, sizeof info);
    info.recordSize = recordSize;
    info.interfaceVersion = version;
    return info;
}

// What a record must hold after an accepted call: bytes 4-43 answered, the rest as given.
std::array<uint8_t, 56> answered(const PlugInInfo& given) {
    PlugInInfo expected = given;
    expected.interfaceVersion = PlugInInterfaceVersion;
    expected.moduleValue1 = 0xFFFFFFFFu;
    expected.moduleValue2 = 0;
    expected.moduleValue3 = 2;
    expected.moduleValue4 = 0;
    expected.moduleValue5 = 2;
    memcpy(expected.classId, kClassId, sizeof kClassId);
    return bytesOf(expected);
}

using Registration = ModuleTest;

struct SizeAndVersionCase {
    uint32_t recordSize;
    uint32_t version;
    int32_t result;
    int32_t code;
};

class RecordCheck : public ModuleTest, public ::testing::WithParamInterface<SizeAndVersionCase> {};

TEST_P(RecordCheck, AnswersOrRefusesByteForByte) {
    const SizeAndVersionCase& c = GetParam();
    TestWindow window;
    PlugInInfo info = sentinelRecord(c.recordSize, c.version);
    const PlugInInfo given = info;

    EXPECT_EQ(module().initialize(window.get(), &info), c.result);
    EXPECT_EQ(module().getLastError(), c.code);

    std::array<uint8_t, 56> expected = bytesOf(given);
    if (c.result == 1) {
        expected = answered(given);
    } else if (c.code == 2) {  // the version is written back before it is compared
        PlugInInfo versionOnly = given;
        versionOnly.interfaceVersion = PlugInInterfaceVersion;
        expected = bytesOf(versionOnly);
    }
    EXPECT_EQ(bytesOf(info), expected);
}

INSTANTIATE_TEST_SUITE_P(SizesAndVersions, RecordCheck,
                         ::testing::Values(SizeAndVersionCase{56, 0x00020000, 1, 0},
                                           SizeAndVersionCase{56, 0x00010000, 1, 0},
                                           SizeAndVersionCase{56, 0, 1, 0},
                                           SizeAndVersionCase{0xFFFFFFFF, 0x00020000, 1, 0},
                                           SizeAndVersionCase{55, 0x00020000, 0, 4},
                                           SizeAndVersionCase{0, 0x00020000, 0, 4},
                                           SizeAndVersionCase{55, 0x00020001, 0, 4},  // size is checked first
                                           SizeAndVersionCase{56, 0x00020001, 0, 2},
                                           SizeAndVersionCase{56, 0x80000000, 0, 2},  // unsigned comparison
                                           SizeAndVersionCase{56, 0xFFFFFFFF, 0, 2}),
                         [](const auto& info) {
                             char name[48];
                             snprintf(name, sizeof name, "Size%08XVersion%08X", info.param.recordSize, info.param.version);
                             return std::string(name);
                         });

TEST_F(Registration, NullRecordIsRefusedWithCode4) {
    TestWindow window;
    EXPECT_EQ(module().initialize(window.get(), nullptr), 0);
    EXPECT_EQ(module().getLastError(), 4);
}

struct MemoryCase {
    const char* name;
    size_t onFirstPage;    // 56: the whole record on page one
    DWORD firstPage;       // protection of page one
    DWORD secondPage;      // protection of page two
};

class RecordMemory : public ModuleTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(RecordMemory, UnusableRecordIsRefusedUntouched) {
    const MemoryCase& c = GetParam();
    TestWindow window;
    Pages pages;
    PlugInInfo* record = pages.record(c.onFirstPage);
    const PlugInInfo given = sentinelRecord(56, PlugInInterfaceVersion);
    // Bytes on page one are always readable here, so compare through a copy.
    memcpy(record, &given, c.onFirstPage);
    if (c.onFirstPage < 56) {
        memcpy(reinterpret_cast<uint8_t*>(record) + c.onFirstPage, reinterpret_cast<const uint8_t*>(&given) + c.onFirstPage,
               56 - c.onFirstPage);
        pages.protectSecond(c.secondPage);
    }
    if (c.firstPage != PAGE_READWRITE) pages.protectBoth(c.firstPage);

    EXPECT_EQ(module().initialize(window.get(), record), 0);
    EXPECT_EQ(module().getLastError(), 4);

    if (c.firstPage == PAGE_READWRITE || c.firstPage == PAGE_READONLY) {
        EXPECT_EQ(memcmp(record, &given, c.onFirstPage), 0);
    }
    if (c.secondPage & PAGE_GUARD) {
        EXPECT_TRUE(pages.protectionOfSecond() & PAGE_GUARD) << "the guard is armed still";
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, RecordMemory,
                         ::testing::Values(MemoryCase{"ReadOnly", 56, PAGE_READONLY, PAGE_READONLY},
                                           MemoryCase{"NoAccess", 56, PAGE_NOACCESS, PAGE_NOACCESS},
                                           MemoryCase{"IntoNoAccessPage", 40, PAGE_READWRITE, PAGE_NOACCESS},
                                           MemoryCase{"IntoReadOnlyPage", 40, PAGE_READWRITE, PAGE_READONLY},
                                           MemoryCase{"IntoGuardPage", 40, PAGE_READWRITE, PAGE_READWRITE | PAGE_GUARD},
                                           MemoryCase{"LastByteOnNoAccessPage", 55, PAGE_READWRITE, PAGE_NOACCESS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registration, RecordEndingExactlyAtAPageBoundaryIsAccepted) {
    TestWindow window;
    Pages pages;
    pages.protectSecond(PAGE_NOACCESS);
    PlugInInfo* record = pages.record(56);
    *record = sentinelRecord(56, PlugInInterfaceVersion);
    EXPECT_EQ(module().initialize(window.get(), record), 1);
}

TEST_F(Registration, WindowArgumentMustNameAWindow) {
    PlugInInfo info = sentinelRecord(56, PlugInInterfaceVersion);
    const PlugInInfo given = info;
    EXPECT_EQ(module().initialize(nullptr, &info), 0);
    EXPECT_EQ(module().getLastError(), 4);

    HWND destroyed;
    {
        TestWindow window;
        destroyed = window.get();
    }
    EXPECT_EQ(module().initialize(destroyed, &info), 0);
    EXPECT_EQ(module().getLastError(), 4);
    EXPECT_EQ(bytesOf(info), bytesOf(given));
}

TEST_F(Registration, WindowCheckComesBeforeTheSizeCheck) {
    PlugInInfo info = sentinelRecord(55, 0x00020001);
    const PlugInInfo given = info;
    EXPECT_EQ(module().initialize(nullptr, &info), 0);
    EXPECT_EQ(module().getLastError(), 4);
    EXPECT_EQ(bytesOf(info), bytesOf(given));
}

TEST_F(Registration, WindowOfAnotherProcessIsAccepted) {
    testing_support::ScopedEnvironment noBlock("OSVARDI_COMPANION_BLOCK", "none");
    const uint32_t processId = testing_support::startCompanionDirectly(PLUGIN_CLIENT_COMPANION, "1 2");
    ASSERT_NE(processId, 0u);
    // Found by its process, not its title: other tests' companions may be up at the same time.
    HWND foreign = nullptr;
    testing_support::waitUntil([&] { return (foreign = foreign_windows::windowOf(processId)) != nullptr; },
                               std::chrono::seconds(10));
    ASSERT_NE(foreign, nullptr);

    PlugInInfo info = sentinelRecord(56, PlugInInterfaceVersion);
    EXPECT_EQ(module().initialize(foreign, &info), 1);
    EXPECT_EQ(module().getLastError(), 0);
}

TEST_F(Registration, RecordLeftByAVersionRefusalIsAcceptedNext) {
    TestWindow window;
    PlugInInfo info = sentinelRecord(56, 0x00020001);
    ASSERT_EQ(module().initialize(window.get(), &info), 0);
    ASSERT_EQ(module().getLastError(), 2);
    EXPECT_EQ(info.interfaceVersion, PlugInInterfaceVersion);
    EXPECT_EQ(module().initialize(window.get(), &info), 1);
    EXPECT_EQ(module().getLastError(), 0);
}

TEST_F(Registration, EachCallOverwritesTheErrorCode) {
    TestWindow window;
    PlugInInfo info = sentinelRecord(56, PlugInInterfaceVersion);
    ASSERT_EQ(module().initialize(window.get(), &info), 1);
    EXPECT_EQ(module().initialize(window.get(), nullptr), 0);
    EXPECT_EQ(module().getLastError(), 4);
    info.interfaceVersion = 0x00030000;
    EXPECT_EQ(module().initialize(window.get(), &info), 0);
    EXPECT_EQ(module().getLastError(), 2);
    EXPECT_EQ(module().initialize(window.get(), &info), 1);
    EXPECT_EQ(module().getLastError(), 0);
}

}  // namespace
