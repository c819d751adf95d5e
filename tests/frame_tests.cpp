// The module frame: its error code, the two small exports that reset it, and
// state that lives exactly as long as one load.
#include "test_support.h"

namespace {

using testing_support::ModuleTest;
using testing_support::TestWindow;

class Frame : public ModuleTest {
protected:
    // A null window with a null record is refused and leaves code 4 behind. A failed ASSERT here
    // ends only this helper, so the calling test still goes on.
    void refuseRegistration() { ASSERT_EQ(module().initialize(nullptr, nullptr), 0); }
};

TEST_F(Frame, ErrorCodeIsZeroRightAfterLoad) { EXPECT_EQ(module().getLastError(), 0); }

// The code is read twice in a row because reading must not clear it.
TEST_F(Frame, ErrorCodeStaysUntilTheNextRegistrationOrReset) {
    refuseRegistration();
    EXPECT_EQ(module().getLastError(), 4);
    EXPECT_EQ(module().getLastError(), 4);
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores. The
// call is a plain function pointer, so its lambdas cannot capture.
struct ResetCase {
    const char* name;
    int32_t (*call)(const testing_support::Exports&);
};

class ErrorCodeReset : public Frame, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ErrorCodeReset, ReturnsOneAndClearsTheCodeOfARefusal) {
    testing_support::MessageBoxWatcher boxes;
    refuseRegistration();
    EXPECT_EQ(GetParam().call(module()), 1);
    EXPECT_EQ(module().getLastError(), 0);
    EXPECT_EQ(GetParam().call(module()), 1);  // and again, with nothing to clear
    EXPECT_EQ(module().getLastError(), 0);
    // Gives a box time to appear before the watcher's list is read.
    Sleep(200);
    EXPECT_TRUE(boxes.boxes().empty());  // neither shows anything
}

INSTANTIATE_TEST_SUITE_P(Exports, ErrorCodeReset,
                         ::testing::Values(ResetCase{"Terminate", [](const testing_support::Exports& m) { return m.terminate(); }},
                                           ResetCase{"ShowCredits", [](const testing_support::Exports& m) { return m.showCredits(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Frame, ModuleStaysUsableAfterTerminate) {
    TestWindow window;
    PlugInInfo info = {};
    // The size must be declared before the call, since a record that declares too few bytes is
    // refused.
    info.recordSize = sizeof info;
    ASSERT_EQ(module().terminate(), 1);
    EXPECT_EQ(module().initialize(window.get(), &info), 1);
    EXPECT_EQ(info.interfaceVersion, PlugInInterfaceVersion);
    EXPECT_EQ(module().getLastError(), 0);
}

TEST_F(Frame, StateBelongsToOneLoad) {
    refuseRegistration();
    ASSERT_EQ(module().getLastError(), 4);
    loaded_->reload();
    EXPECT_EQ(module().getLastError(), 0);
}

TEST_F(Frame, ExportsWorkOnAnyHostThread) {
    refuseRegistration();
    // Starts at a value that is neither 0 nor 4, so a thread that stored nothing would show. The
    // join comes before the read of it.
    int32_t seen = -1;
    std::thread other([&] { seen = module().getLastError(); });
    other.join();
    EXPECT_EQ(seen, 4);
}

}  // namespace
