// The registration handshake: every row of its failure table, the order of the
// checks, the version written back, and a record compared byte for byte.
#include <array>
#include <cstring>
#include <memory>

#include "cases/registration_cases.h"
#include "foreign_windows.h"
#include "test_support.h"

namespace {

using testing_support::hexDigits;
using testing_support::ModuleTest;
using testing_support::TestWindow;
using testing_support::Placement;
using testing_support::PlacedRecord;
using testing_support::TwoPages;

// Feeds records to the module's initialize and checks three things each time: the result, the code
// from getLastError and the record's bytes. A record starts as sentinel bytes with a chosen size
// and version, so a stray write shows up wherever it lands. The expected bytes are worked out from
// a copy of the record as given and from the outcome the case demands: fully answered, only the
// version replaced, or untouched. The parameterised suites vary the size and version, the window
// and placement, and the protection of the memory. The code has to be read straight after the call
// it belongs to, since the next initialize overwrites it.
constexpr uint8_t kSentinel = 0xA5;
// {5769A241-F571-11D3-B8F1-0080C8EE66C6} as the record carries it, spelt out here on purpose.
constexpr uint8_t kClassId[16] = {0x41, 0xA2, 0x69, 0x57, 0x71, 0xF5, 0xD3, 0x11,
                                  0xB8, 0xF1, 0x00, 0x80, 0xC8, 0xEE, 0x66, 0xC6};

// Compares records as raw bytes rather than field by field, so bytes without a named field count
// too.
std::array<uint8_t, 56> bytesOf(const PlugInInfo& info) {
    std::array<uint8_t, 56> bytes;
    memcpy(bytes.data(), &info, bytes.size());
    return bytes;
}

// A record filled with the sentinel, then given a size and a version.
PlugInInfo sentinelRecord(uint32_t recordSize, uint32_t version) {
    PlugInInfo info;
    // Fills the whole structure before the two fields are set, so every other byte has a known
    // value that a stray write would change.
    memset(&info, kSentinel, sizeof info);
    info.recordSize = recordSize;
    info.interfaceVersion = version;
    return info;
}

// What a record must hold after an accepted call: bytes 4-43 answered, the rest as given.
std::array<uint8_t, 56> answered(const PlugInInfo& given) {
    // Starting from a copy of the input keeps bytes 0-3, the size, and bytes 44-55 as the caller
    // gave them. Everything between is overwritten: the version at 4, five values from 8 to 27 and
    // the class id from 28 to 43.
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

// The record as it must read after a call with this outcome.
std::array<uint8_t, 56> expectedAfter(const PlugInInfo& given, int32_t result, int32_t code) {
    // The result is looked at first, then the code. Of the refusals only code 2 changes the
    // record: a version of 0x00020001 comes back as PlugInInterfaceVersion in bytes 4-7 with the
    // sentinel still around it. Any other code must leave all 56 bytes alone.
    if (result == 1) return answered(given);
    if (code != 2) return bytesOf(given);
    PlugInInfo versionOnly = given;  // the version is written back before it is compared
    versionOnly.interfaceVersion = PlugInInterfaceVersion;
    return bytesOf(versionOnly);
}

using Registration = ModuleTest;

// ModuleTest already is a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RecordCheck : public ModuleTest, public ::testing::WithParamInterface<SizeAndVersionCase> {};

TEST_P(RecordCheck, AnswersOrRefusesByteForByte) {
    const SizeAndVersionCase& c = GetParam();
    TestWindow window;
    PlugInInfo info = sentinelRecord(c.recordSize, c.version);
    // Copied before the call, because initialize writes through the pointer and the original
    // content is needed to work out the expectation.
    const PlugInInfo given = info;

    EXPECT_EQ(module().initialize(window.get(), &info), c.result);
    EXPECT_EQ(module().getLastError(), c.code);

    EXPECT_EQ(bytesOf(info), expectedAfter(given, c.result, c.code));
}

INSTANTIATE_TEST_SUITE_P(SizesAndVersions, RecordCheck,
                         ::testing::ValuesIn(kSizeAndVersionCases),
                         [](const auto& info) {
                             // The name is built from both fields, since test names in a suite
                             // must be unique. Two rows with the same size and version would
                             // collide.
                             return "Size" + hexDigits(info.param.recordSize, 8, true) + "Version" +
                                    hexDigits(info.param.version, 8, true);
                         });

// None passes a null handle, Destroyed a handle that was valid until its window was destroyed.
enum class WindowKind { None, Destroyed, Own };

struct ArgumentCase {
    const char* name;
    WindowKind window;
    Placement placement;
    uint32_t recordSize;
    uint32_t version;
    int32_t result;
    int32_t code;
};

class Arguments : public ModuleTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, AreCheckedInOrderAndAnsweredByteForByte) {
    const ArgumentCase& c = GetParam();
    HWND window = nullptr;
    std::unique_ptr<TestWindow> own;
    if (c.window != WindowKind::None) {
        own = std::make_unique<TestWindow>();
        window = own->get();
        // Only the window goes away; the local handle keeps its old value, which is what a host
        // with a stale handle would pass.
        if (c.window == WindowKind::Destroyed) own.reset();
    }
    const PlugInInfo given = sentinelRecord(c.recordSize, c.version);
    PlacedRecord<PlugInInfo> record(c.placement, given);
    // Windows gives a process its own copy of such a page at the first write, and the protection
    // then changes. Checking it here proves that the module, not the setup, makes that first
    // write.
    if (c.placement == Placement::WriteCopyView) {
        ASSERT_EQ(record.protection(), static_cast<DWORD>(PAGE_WRITECOPY));
    }

    EXPECT_EQ(module().initialize(window, record.get()), c.result);
    EXPECT_EQ(module().getLastError(), c.code);
    // The Null placement has no record to compare; there the result and the code are the whole
    // answer.
    if (record.get() != nullptr) {
        EXPECT_EQ(bytesOf(*record.get()), expectedAfter(given, c.result, c.code));
    }
}

// Rows with several faults show which check wins. With no window, 55 bytes and an old version, the
// code must be 4 and not 2, and the version must not be written back. The two write-copy rows make
// the module write to such a page, once the version alone and once the full answer.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Arguments,
    ::testing::Values(
        ArgumentCase{"NullRecord", WindowKind::Own, Placement::Null, 56, PlugInInterfaceVersion, 0, 4},
        ArgumentCase{"NoWindow", WindowKind::None, Placement::Local, 56, PlugInInterfaceVersion, 0, 4},
        ArgumentCase{"DestroyedWindow", WindowKind::Destroyed, Placement::Local, 56, PlugInInterfaceVersion, 0, 4},
        // The window is checked before the size, the size before the version.
        ArgumentCase{"NoWindowAndShortRecord", WindowKind::None, Placement::Local, 55, 0x00020001, 0, 4},
        ArgumentCase{"VersionOnAWriteCopyView", WindowKind::Own, Placement::WriteCopyView, 56, 0x00020001, 0, 2},
        ArgumentCase{"WriteCopyView", WindowKind::Own, Placement::WriteCopyView, 56, PlugInInterfaceVersion, 1, 0},
        ArgumentCase{"EndingAtAPageBoundary", WindowKind::Own, Placement::EndingAtAPageBoundary, 56,
                     PlugInInterfaceVersion, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class RecordMemory : public ModuleTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(RecordMemory, UnusableRecordIsRefusedUntouched) {
    const MemoryCase& c = GetParam();
    TestWindow window;
    TwoPages pages;
    // Places the record so that its first onFirstPage bytes end the first page and the rest begin
    // the second.
    auto* record = reinterpret_cast<PlugInInfo*>(pages.recordAt(c.onFirstPage));
    const PlugInInfo given = sentinelRecord(56, PlugInInterfaceVersion);
    // Bytes on page one are always readable here, so compare through a copy.
    // The record may lie at any byte: copy and compare it as bytes.
    memcpy(static_cast<void*>(record), &given, c.onFirstPage);
    // Fills the part on the second page while it is still writable. Protecting it first would make
    // this copy fault or use up a guard. With all 56 bytes on the first page there is nothing to
    // copy and the second page plays no part.
    if (c.onFirstPage < 56) {
        memcpy(reinterpret_cast<uint8_t*>(record) + c.onFirstPage, reinterpret_cast<const uint8_t*>(&given) + c.onFirstPage,
               56 - c.onFirstPage);
        pages.protectSecond(c.secondPage);
    }
    // When the first page itself is restricted, the second gets the same protection, replacing the
    // one set just above. This too has to wait until the record is written.
    if (c.firstPage != PAGE_READWRITE) {
        pages.protectFirst(c.firstPage);
        pages.protectSecond(c.firstPage);
    }

    EXPECT_EQ(module().initialize(window.get(), record), 0);
    EXPECT_EQ(module().getLastError(), 4);

    // Compares only where the first page can be read, and only the bytes lying on it: reading
    // further could fault in the test itself or trip the guard.
    if (c.firstPage == PAGE_READWRITE || c.firstPage == PAGE_READONLY) {
        EXPECT_EQ(memcmp(static_cast<const void*>(record), &given, c.onFirstPage), 0);
    }
    // Windows clears PAGE_GUARD at the first access to the page, so a guard that is still set
    // shows that the call refused the record without touching that page.
    if (c.secondPage & PAGE_GUARD) {
        EXPECT_TRUE(pages.protectionOfSecond() & PAGE_GUARD) << "the guard is armed still";
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, RecordMemory,
                         ::testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A record on a page that also holds code is judged by its right to be
// written alone: accepted and answered where it may be written, refused
// untouched where it may only be read (kExecutablePageCases).
class ExecutablePage : public ModuleTest, public ::testing::WithParamInterface<ExecutablePageCase> {};

TEST_P(ExecutablePage, RecordIsUsableWhereItMayBeWritten) {
    const ExecutablePageCase& c = GetParam();
    TestWindow window;
    TwoPages pages;
    auto* record = reinterpret_cast<PlugInInfo*>(pages.recordAt(sizeof(PlugInInfo)));
    const PlugInInfo given = sentinelRecord(56, PlugInInterfaceVersion);
    memcpy(static_cast<void*>(record), &given, sizeof given);
    pages.protectFirst(c.protection);

    EXPECT_EQ(module().initialize(window.get(), record), c.result);
    EXPECT_EQ(module().getLastError(), c.code);
    EXPECT_EQ(bytesOf(*record), expectedAfter(given, c.result, c.code));
}

INSTANTIATE_TEST_SUITE_P(Pages, ExecutablePage,
                         ::testing::ValuesIn(kExecutablePageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registration, WindowOfAnotherProcessIsAccepted) {
    // Has to be in place before the companion starts, because a child process takes its
    // environment at creation.
    testing_support::ScopedEnvironment noBlock("OSVARDI_COMPANION_BLOCK", "none");
    const uint32_t processId = testing_support::startCompanionDirectly(PLUGIN_CLIENT_COMPANION, "1 2");
    ASSERT_NE(processId, 0u);
    // Found by its process, not its title: other tests' companions may be up at the same time.
    HWND foreign = nullptr;
    // The window appears some time after the process has started, so it is looked for repeatedly
    // for up to ten seconds. The handle found last is left in foreign.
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
    // The record goes in again unchanged: the refusal itself has put the supported version in it,
    // so a host can simply repeat the call.
    EXPECT_EQ(module().initialize(window.get(), &info), 1);
    EXPECT_EQ(module().getLastError(), 0);
}

TEST_F(Registration, EachCallOverwritesTheErrorCode) {
    TestWindow window;
    PlugInInfo info = sentinelRecord(56, PlugInInterfaceVersion);
    ASSERT_EQ(module().initialize(window.get(), &info), 1);
    EXPECT_EQ(module().initialize(window.get(), nullptr), 0);
    EXPECT_EQ(module().getLastError(), 4);
    // The accepted call left a valid record, so spoiling the version alone is enough for code 2.
    // That refusal writes the right version back, and so the last call succeeds without another
    // change here.
    info.interfaceVersion = 0x00030000;
    EXPECT_EQ(module().initialize(window.get(), &info), 0);
    EXPECT_EQ(module().getLastError(), 2);
    EXPECT_EQ(module().initialize(window.get(), &info), 1);
    EXPECT_EQ(module().getLastError(), 0);
}

}  // namespace
