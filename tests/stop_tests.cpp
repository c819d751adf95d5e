// Companion stop through the built module: the window walk, the shared block,
// the once-per-load passive stop, and a block that names another process.
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr auto kSettle = 300ms;  // long enough for a posted request to be handled

class Stop : public CompanionTest {
protected:
    void startAndWait(bool active, const CompanionReport& report) {
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
        ASSERT_EQ(active ? module().startActive(&info) : module().startPassive(&info), 1);
        ASSERT_TRUE(report.waitForLine("ready")) << "no companion came up";
    }

    static bool requestsReach(const CompanionReport& report, int count) {
        return waitUntil([&] { return report.stopRequests() >= count; }, 5s) && (Sleep(100), true) &&
               report.stopRequests() == count;
    }
};

TEST_F(Stop, ActiveStopPostsOneRequestPerTopLevelWindowOnEveryCall) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    ScopedEnvironment extra("OSVARDI_COMPANION_EXTRA_WINDOWS", "2");  // hidden ones count too
    CompanionReport report("extra-windows");
    startAndWait(true, report);
    const int windows = topLevelWindowsOf(report.processId());
    ASSERT_GE(windows, 3);  // its main window and the two hidden ones, at least

    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(requestsReach(report, windows));
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(requestsReach(report, 2 * windows));
}

TEST_F(Stop, CompanionStopsOnTheRequest) {
    CompanionReport report("stops");
    startAndWait(true, report);
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(report.waitForLine("exit"));
    EXPECT_TRUE(waitUntil([&] { return !processRuns(report.processId()); }, 5s));
}

TEST_F(Stop, PassiveStopActsOncePerLoad) {
    CompanionReport first("passive-first");
    startAndWait(false, first);
    EXPECT_EQ(module().stopPassive(), 1);
    EXPECT_TRUE(first.waitForLine("exit"));

    CompanionReport second("passive-second");
    startAndWait(false, second);
    EXPECT_EQ(module().stopPassive(), 0);
    Sleep(kSettle.count());
    EXPECT_EQ(second.stopRequests(), 0);
    EXPECT_TRUE(processRuns(second.processId()));

    // The active stop still reaches the companion launched last.
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(second.waitForLine("exit"));
}

TEST_F(Stop, StopsBeforeAnyStartPostNothingAndStillSetTheLatch) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    CompanionReport report("not-ours");
    ASSERT_NE(startCompanionDirectly(PLUGIN_CLIENT_COMPANION, "1 1"), 0u);  // not launched by the module
    ASSERT_TRUE(report.waitForLine("ready"));

    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_EQ(module().stopPassive(), 1);
    EXPECT_EQ(module().stopPassive(), 0);
    Sleep(kSettle.count());
    EXPECT_EQ(report.stopRequests(), 0);
}

struct BlockCase {
    const char* name;
    const char* block;  // OSVARDI_COMPANION_BLOCK
};

class UnusableBlock : public Stop, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(UnusableBlock, PostsNothingAndKeepsNoHandle) {
    ScopedEnvironment block("OSVARDI_COMPANION_BLOCK", GetParam().block);
    CompanionReport report(GetParam().name);
    startAndWait(true, report);
    EXPECT_EQ(module().stopPassive(), 1);
    Sleep(kSettle.count());
    // Wine opens a few handles of its own on a process's first window calls.
    const DWORD handles = handleCount();
    EXPECT_EQ(module().stopActive(), 0);
    Sleep(kSettle.count());
    EXPECT_EQ(report.stopRequests(), 0);
    EXPECT_TRUE(processRuns(report.processId()));
    EXPECT_EQ(handleCount(), handles);
}

INSTANTIATE_TEST_SUITE_P(Blocks, UnusableBlock,
                         ::testing::Values(BlockCase{"Absent", "none"}, BlockCase{"NamesAWindowThatIsGone", "stale"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Stop, BothStopsLookForTheCompanionOfTheLatestSuccessfulStart) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    CompanionReport server("latest-server");
    startAndWait(true, server);
    CompanionReport secondServer("latest-second-server");
    startAndWait(true, secondServer);
    CompanionReport client("latest-client");
    startAndWait(false, client);

    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(requestsReach(client, topLevelWindowsOf(client.processId())));
    EXPECT_EQ(server.stopRequests(), 0);
    EXPECT_EQ(secondServer.stopRequests(), 0);
}

TEST_F(Stop, FailedStartKeepsTheCompanionOfTheEarlierOne) {
    // Only the server companion lies beside this copy of the module.
    loadCopy("D:\\Server Only", "Osvardi.dll", {PLUGIN_SERVER_COMPANION});
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    CompanionReport server("kept-server");
    startAndWait(true, server);
    {
        MessageBoxWatcher boxes;
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
        ASSERT_EQ(module().startPassive(&info), 1);  // fails: its box is closed by the watcher
        ASSERT_EQ(boxes.boxes().size(), 1u);
    }
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(requestsReach(server, topLevelWindowsOf(server.processId())));
}

TEST_F(Stop, BlockNamingAnotherProcessesWindowGetsNothing) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    CompanionReport ours("peer-ours");
    startAndWait(true, ours);
    // A second process takes over the block's content with its own window.
    CompanionReport other("peer-other");
    ASSERT_NE(startCompanionDirectly(PLUGIN_CLIENT_COMPANION, "1 1"), 0u);
    ASSERT_TRUE(other.waitForLine("ready"));

    EXPECT_EQ(module().stopActive(), 0);
    Sleep(kSettle.count());
    EXPECT_EQ(other.stopRequests(), 0);
    EXPECT_EQ(ours.stopRequests(), 0);
}

TEST_F(Stop, TerminateChangesNothingForTheStops) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    ASSERT_EQ(module().initialize(nullptr, nullptr), 0);
    CompanionReport report("terminate");
    startAndWait(false, report);
    const int windows = topLevelWindowsOf(report.processId());
    EXPECT_EQ(module().stopPassive(), 1);
    EXPECT_TRUE(requestsReach(report, windows));
    EXPECT_EQ(module().getLastError(), 4);  // the stops leave the code alone

    EXPECT_EQ(module().terminate(), 1);
    EXPECT_TRUE(processRuns(report.processId()));
    EXPECT_EQ(module().stopPassive(), 0);  // the latch survives PlugInTerminate
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(requestsReach(report, 2 * windows));
}

}  // namespace
