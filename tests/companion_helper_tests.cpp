// The launch and stop code on its own, for what no host can arrange through
// the built module: a thread on which the module context cannot be entered,
// and a shared block made of reserved pages.
#include "companion/launch.h"
#include "companion/stop.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// Never attached: the thread slot does not exist, so entering the context fails.
TEST(LaunchWithoutContext, ReportsAnErrorInsteadOfCrashing) {
    MessageBoxWatcher watcher;
    platform::ModuleState unattached;
    uint32_t processId = 0;
    platform::KeptHandle process;
    const PlugInStartInfo info = startInfo(1, 2, 3, 4, 1, 1);
    const platform::HostRecord<const PlugInStartInfo> record{&info};
    companion::LaunchedCompanion launched{processId, process};

    companion::startCompanion(companion::Side::Active, record, 0, unattached, launched);
    companion::startCompanion(companion::Side::Passive, record, 0, unattached, launched);

    EXPECT_EQ(processId, 0u);
    const std::vector<SeenBox> boxes = watcher.boxes();
    ASSERT_EQ(boxes.size(), 1u) << "only the passive side tells";
    EXPECT_EQ(boxes[0].text, "Error Code is 6!");
    EXPECT_EQ(boxes[0].caption, "") << "outside every context there is no application name";
    process.close();
}

// A section of 4 KiB; reserved only, or committed and holding `stored`.
class Section {
public:
    Section(bool committed, int32_t stored) {
        const DWORD protection = PAGE_READWRITE | (committed ? SEC_COMMIT : SEC_RESERVE);
        section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, protection, 0, 4096, nullptr);
        view_ = MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 4);
        if (committed && view_ != nullptr) memcpy(view_, &stored, sizeof stored);
    }
    ~Section() {
        UnmapViewOfFile(view_);
        CloseHandle(section_);
    }
    const void* view() const { return view_; }

private:
    HANDLE section_;
    void* view_;
};

struct BlockCase {
    const char* name;
    bool committed;
    int32_t stored;
    bool present;
    intptr_t control;
};

class BlockView : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockView, IsReadOnlyWhenCommitted) {
    const BlockCase& c = GetParam();
    Section section(c.committed, c.stored);
    ASSERT_NE(section.view(), nullptr);
    HWND control = reinterpret_cast<HWND>(intptr_t{-2});
    // Windows faults on reading reserved pages; Wine reads them as zeros, which
    // is why a reserved block must count as absent rather than as window 0.
    EXPECT_EQ(companion::readControlWindow(section.view(), control), c.present);
    if (c.present) {
        EXPECT_EQ(reinterpret_cast<intptr_t>(control), c.control);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockView,
                         ::testing::Values(BlockCase{"ReservedOnly", false, 0, false, 0},
                                           BlockCase{"CommittedZero", true, 0, true, 0},
                                           BlockCase{"Committed", true, 0x0001ABCD, true, 0x0001ABCD},
                                           // sign-extended where handles are wider than 32 bits
                                           BlockCase{"HighBitSet", true, static_cast<int32_t>(0x8000ABCDu), true,
                                                     static_cast<intptr_t>(static_cast<int32_t>(0x8000ABCDu))}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
