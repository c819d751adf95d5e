// Companion stop through the built module: the window walk, the shared block,
// the once-per-load passive stop, and a block that names another process.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <cstring>

#include "cases/stop_cases.h"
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

    int32_t call(StopCall call) {
        switch (call) {
        case StopCallActive: return module().stopActive();
        case StopCallPassive: return module().stopPassive();
        case StopCallTerminate: return module().terminate();
        case StopCallLastError: return module().getLastError();
        }
        return -1;
    }

    // Makes a sequence's calls in order, each answering as its step says; the
    // companion's requests are looked at where they change and after the last call.
    template <size_t N>
    void runSteps(const StopStep (&steps)[N], const CompanionReport& report, int windows) {
        for (size_t i = 0; i < N; ++i) {
            EXPECT_EQ(call(steps[i].call), steps[i].result) << "call " << i + 1;
            if (steps[i].call == StopCallTerminate) EXPECT_TRUE(processRuns(report.processId()));
            if (!stopStepCountsRequests(steps, N, i)) continue;
            if (steps[i].requestsPerWindow == 0) {
                Sleep(kSettle.count());
                EXPECT_EQ(report.stopRequests(), 0) << "after call " << i + 1;
            } else {
                EXPECT_TRUE(requestsReach(report, steps[i].requestsPerWindow * windows)) << "after call " << i + 1;
            }
        }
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
    EXPECT_EQ(report.value("stop-request-parameters"), "0 0");  // the request is WM_USER (0, 0)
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
    runSteps(kStopsBeforeAnyStart, report, topLevelWindowsOf(report.processId()));
}

// The companion's message-only control window, which its block would name.
HWND controlWindowOf(uint32_t companionProcessId) {
    HWND control = nullptr;
    while ((control = FindWindowExA(HWND_MESSAGE, control, "OsvardiCompanionControl", nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(control, &owner);
        if (owner == companionProcessId) break;
    }
    EXPECT_NE(control, nullptr) << "the companion's control window";
    return control;
}

class HeldBlock {
public:
    HeldBlock(BlockOfOurs kind, uint32_t companionProcessId) {
        if (kind == BlockOfOursReserved) {
            block_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0, 4096,
                                        PLUGIN_SHARED_BLOCK_NAME);
            EXPECT_NE(block_, nullptr) << GetLastError();
            return;
        }
        const std::string path = binDirectory() + "reports\\read-only-block.bin";
        file_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(controlWindowOf(companionProcessId)));
        DWORD written = 0;
        WriteFile(file_, &value, sizeof value, &written, nullptr);
        SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
        HANDLE backing = file_;
        if (kind == BlockOfOursReadOnlySecurity) {
            ConvertStringSecurityDescriptorToSecurityDescriptorA(OSVARDI_READ_ONLY_BLOCK_SECURITY, SDDL_REVISION_1,
                                                                 &security.lpSecurityDescriptor, nullptr);
        } else {
            readOnlyFile_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(readOnlyFile_, INVALID_HANDLE_VALUE) << GetLastError();
            backing = readOnlyFile_;
        }
        block_ = CreateFileMappingA(backing, &security, PAGE_READONLY, 0, 0, PLUGIN_SHARED_BLOCK_NAME);
        LocalFree(security.lpSecurityDescriptor);
        EXPECT_NE(block_, nullptr) << GetLastError();
        HANDLE asTheHostOpensIt = OpenFileMappingA(FILE_MAP_READ, FALSE, PLUGIN_SHARED_BLOCK_NAME);
        EXPECT_NE(asTheHostOpensIt, nullptr) << "the block is there to be read";
        CloseHandle(asTheHostOpensIt);
    }
    ~HeldBlock() {
        CloseHandle(block_);
        if (readOnlyFile_ != INVALID_HANDLE_VALUE) CloseHandle(readOnlyFile_);
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE readOnlyFile_ = INVALID_HANDLE_VALUE;
    HANDLE block_ = nullptr;
};

class UnusableBlock : public Stop, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(UnusableBlock, PostsNothingAndKeepsNoHandle) {
    reloadWithTrace();
    ScopedEnvironment block("OSVARDI_COMPANION_BLOCK", GetParam().block);
    CompanionReport report(GetParam().name);
    startAndWait(true, report);
    std::unique_ptr<HeldBlock> held;
    if (GetParam().ours != BlockOfOursNone) held = std::make_unique<HeldBlock>(GetParam().ours, report.processId());
    EXPECT_EQ(module().stopPassive(), 1);
    Sleep(kSettle.count());
    // Wine opens a few handles of its own on a process's first window calls.
    const DWORD handles = handleCount();
    DebugOutput output;
    EXPECT_EQ(module().stopActive(), 0);
    Sleep(kSettle.count());
    EXPECT_EQ(report.stopRequests(), 0);
    EXPECT_TRUE(processRuns(report.processId()));
    EXPECT_EQ(handleCount(), handles);
    // One line for each of the companion's windows, each one the same.
    const std::vector<std::string> lines = output.linesStarting(OSVARDI_BLOCK_LINE);
    ASSERT_EQ(lines.size(), static_cast<size_t>(topLevelWindowsOf(report.processId())));
    for (const std::string& line : lines) {
        EXPECT_TRUE(traceLineMatches(line.c_str() + strlen(OSVARDI_BLOCK_LINE), GetParam().line)) << line;
    }
    EXPECT_EQ(output.linesStarting("Osvardi: PlugInStopActive: " + std::to_string(lines.size()) +
                                   " top-level windows of process " + std::to_string(report.processId()) +
                                   ", 0 stop requests posted")
                  .size(),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, UnusableBlock, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A companion whose block names its message-only control window seconds before
// it creates its first top-level window, stopped at once.
class StopBeforeFirstWindow : public Stop, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr int kFirstWindowDelayMs = 4000;

    // Starts the side's companion and returns once the block names its control window.
    uint32_t startUntilStoppable(const CompanionReport& report) {
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
        EXPECT_EQ(GetParam() ? module().startActive(&info) : module().startPassive(&info), 1);
        uint32_t process = 0;
        EXPECT_TRUE(waitUntil([&] { return (process = report.processId()) != 0 && blockNamesControlWindowOf(process); },
                              5s));
        EXPECT_EQ(topLevelWindowsOf(process), 0) << "the companion already has a top-level window";
        return process;
    }
    int32_t stop() { return GetParam() ? module().stopActive() : module().stopPassive(); }
};

TEST_P(StopBeforeFirstWindow, AsksTheControlWindowOnceAndTheCompanionEnds) {
    ScopedEnvironment delay("OSVARDI_COMPANION_FIRST_WINDOW_DELAY", std::to_string(kFirstWindowDelayMs));
    CompanionReport report("before-first-window");
    const uint32_t process = startUntilStoppable(report);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(stop(), GetParam() ? 0 : 1);
    EXPECT_TRUE(report.waitForLine("exit", 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(kFirstWindowDelayMs / 2));
    EXPECT_EQ(report.stopRequests(), 1);
    const std::vector<std::string> lines = report.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ready"), 0) << "it created its windows before it ended";
    EXPECT_TRUE(waitUntil([&] { return !processRuns(process); }, 5s));
}

TEST_P(StopBeforeFirstWindow, ThenOneRequestPerTopLevelWindowOnceItHasThem) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    // Its windows come once the first request has been served: the delay is only a ceiling.
    ScopedEnvironment delay("OSVARDI_COMPANION_FIRST_WINDOW_DELAY", std::to_string(kFirstWindowDelayMs));
    ScopedEnvironment afterStop("OSVARDI_COMPANION_FIRST_WINDOW_AFTER_STOP", "1");
    CompanionReport report("before-first-window-kept");
    startUntilStoppable(report);
    stop();
    EXPECT_TRUE(requestsReach(report, 1));

    ASSERT_TRUE(report.waitForLine("ready"));
    const int windows = topLevelWindowsOf(report.processId());
    ASSERT_GE(windows, 1);
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(requestsReach(report, 1 + windows));
}

INSTANTIATE_TEST_SUITE_P(Sides, StopBeforeFirstWindow, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Active" : "Passive"); });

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
    runSteps(kStopsAroundTerminate, report, topLevelWindowsOf(report.processId()));
}

// ---- two hosts at once ----

// A second host process (waiting_host) with a server companion of its own; it
// calls its active stop when told. Ended, with its companion, if a test gives up.
class SecondHost {
public:
    explicit SecondHost(const std::string& eventName)
        : go_(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str())),
          process_(startProcess("\"" + binDirectory() + "waiting_host.exe\" \"" + modulePath() + "\" " + eventName)) {
        EXPECT_TRUE(process_) << "waiting_host not started: " << GetLastError();
    }
    ~SecondHost() {
        SetEvent(go_);
        if (process_ && WaitForSingleObject(process_.process(), 10000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.process(), 1);
        }
        forEachChildProcess(process_.id(), {PLUGIN_SERVER_COMPANION}, [](HANDLE companion) {
            TerminateProcess(companion, 1);
            WaitForSingleObject(companion, 5000);
        });
        CloseHandle(go_);
    }
    SecondHost(const SecondHost&) = delete;
    SecondHost& operator=(const SecondHost&) = delete;

    // Its active stop, called in its own process; true once it has returned 0
    // and the host has ended.
    bool stop() {
        SetEvent(go_);
        DWORD exitCode = 1;
        return process_ && WaitForSingleObject(process_.process(), 20000) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process_.process(), &exitCode) && exitCode == 0;
    }

private:
    HANDLE go_;
    StartedProcess process_;
};

bool hasLineLike(const DebugOutput& output, const std::string& start, const std::string& end) {
    for (const std::string& line : output.linesStarting(start)) {
        if (line.size() >= start.size() + end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) {
            return true;
        }
    }
    return false;
}

// Both hosts' companions run in one session and publish under the one name:
// the later one's window is then in the block. A stop posts only to a window of
// its own companion, so the first host's stop reaches neither companion, the
// second host's reaches its own, and once that one has ended the block names a
// window that is gone: the first host's companion can no longer be stopped.
TEST_F(Stop, WithTwoHostsTheLaterCompanionHoldsTheBlockAndOnlyItsHostReachesAnything) {
    reloadWithTrace();
    CompanionReport ours("two-hosts-ours");
    startAndWait(true, ours);
    CompanionReport theirs("two-hosts-theirs");
    SecondHost second("osvardi-two-hosts-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(theirs.waitForLine("ready")) << "the second host's companion did not come up";
    ASSERT_TRUE(blockNamesControlWindowOf(theirs.processId()));

    {
        DebugOutput output;
        EXPECT_EQ(module().stopActive(), 0);
        EXPECT_TRUE(hasLineLike(output, OSVARDI_FOREIGN_BLOCK_START,
                                " of process " + std::to_string(theirs.processId()) + OSVARDI_FOREIGN_BLOCK_END));
        EXPECT_TRUE(hasLineLike(output, OSVARDI_WALK_START, OSVARDI_NOTHING_POSTED_END));
    }
    EXPECT_TRUE(second.stop());
    EXPECT_TRUE(theirs.waitForLine("exit"));
    EXPECT_TRUE(waitUntil([&] { return !processRuns(theirs.processId()); }, 10s));

    DebugOutput output;
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(hasLineLike(output, OSVARDI_GONE_BLOCK_START, OSVARDI_GONE_BLOCK_END));
    EXPECT_TRUE(hasLineLike(output, OSVARDI_WALK_START, OSVARDI_NOTHING_POSTED_END));
    EXPECT_EQ(ours.stopRequests(), 0);
    EXPECT_TRUE(processRuns(ours.processId()));
}

}  // namespace
