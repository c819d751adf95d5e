// Companion launch through the built module: the HostIP value, the companion's
// path beside the module, its command line and what it inherits, and failures.
#include <cstdio>

#include <array>
#include <atomic>

#include "cases/launch_cases.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class Launch : public CompanionTest {
protected:
    // Starts a side and returns what its companion reports it received.
    std::string launchedCommandLine(const Exports& m, bool active, const PlugInStartInfo& info) {
        CompanionReport report(::testing::UnitTest::GetInstance()->current_test_info()->name());
        EXPECT_EQ(active ? m.startActive(&info) : m.startPassive(&info), 1);
        EXPECT_TRUE(report.waitForLine("ready")) << "no companion came up";
        return report.value("command-line");
    }

    uint32_t registerWindow(const Exports& m, const TestWindow& window) {
        PlugInInfo record = {};
        record.recordSize = sizeof record;
        EXPECT_EQ(m.initialize(window.get(), &record), 1);
        return window.value();
    }
};

TEST_F(Launch, WorkedExampleCharacterForCharacter) {
    // Drive D: is a folder of the build tree.
    const Exports& m = loadCopy("D:\\Media Tools", "Plugin.dll", {PLUGIN_SERVER_COMPANION, PLUGIN_CLIENT_COMPANION});
    TestWindow window;
    const uint32_t hostWindow = registerWindow(m, window);
    const PlugInStartInfo info = startInfo(0xC0, 0x00, 0x02, 0x0A, 0xE0010203u, 5000);

    EXPECT_EQ(launchedCommandLine(m, true, info), "\"D:\\Media Tools\\Qorvsrv.dll\" e0010203 5000 " + hexDigits(hostWindow));
    StoredValue hostIp = readHostIp();
    EXPECT_TRUE(hostIp.present);
    EXPECT_EQ(hostIp.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(hostIp.data, std::string("192.0.2.10\0", 11));

    EXPECT_EQ(launchedCommandLine(m, false, info), "\"D:\\Media Tools\\Qorvclt.dll\" e0010203 5000");
}

TEST_F(Launch, ActiveStartBeforeAnyRegistrationPassesWindowZero) {
    EXPECT_EQ(launchedCommandLine(module(), true, startInfo(10, 0, 0, 1, 0x1F, 7)),
              "\"" + binDirectory() + "Qorvsrv.dll\" 1f 7 0");
}

class LaunchValues : public Launch, public ::testing::WithParamInterface<LaunchValueCase> {};

TEST_P(LaunchValues, AreHandedOnAsHexAndDecimal) {
    const LaunchValueCase& c = GetParam();
    uint8_t record[32] = {};
    memcpy(record + 24, &c.launchValue, 4);
    memcpy(record + 28, &c.atOffset28, 4);
    auto* info = reinterpret_cast<const PlugInStartInfo*>(record);
    EXPECT_EQ(launchedCommandLine(module(), false, *info), "\"" + binDirectory() + "Qorvclt.dll\" " + c.arguments);
}

INSTANTIATE_TEST_SUITE_P(Values, LaunchValues, ::testing::ValuesIn(kLaunchValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

class HostAddress : public Launch, public ::testing::WithParamInterface<HostAddressCase> {};

TEST_P(HostAddress, IsWrittenAsDottedTextWithItsZero) {
    const HostAddressCase& c = GetParam();
    CompanionReport report(std::string("address-") + c.name);
    const PlugInStartInfo info = startInfo(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], 1, 1);
    // The header's helper makes the same field from the dotted numbers.
    const uint32_t stored = info.hostAddress;  // a packed field: compared by value, not by reference
    EXPECT_EQ(PLUGIN_HOST_ADDRESS(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]), stored);
    EXPECT_EQ(module().startPassive(&info), 1);
    StoredValue hostIp = readHostIp();
    EXPECT_EQ(hostIp.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(hostIp.data, std::string(c.text) + '\0');
    ASSERT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(report.value("host-ip"), c.text);  // written before the companion starts
}

INSTANTIATE_TEST_SUITE_P(Addresses, HostAddress, ::testing::ValuesIn(kHostAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A host may keep its start record in memory it can only read, or that holds
// code as well: any page that allows reading gives the record, and the start
// writes HostIP and launches as from the host's own stack (kReadablePageCases).
class ReadablePage : public Launch, public ::testing::WithParamInterface<ReadablePageCase> {};

TEST_P(ReadablePage, GivesTheRecordAndTheCompanionStarts) {
    TwoPages pages;
    auto* record = reinterpret_cast<PlugInStartInfo*>(pages.recordAt(sizeof(PlugInStartInfo)));
    const PlugInStartInfo info = startInfo(10, 1, 2, 3, 0x2A, 9);
    memcpy(static_cast<void*>(record), &info, sizeof info);
    pages.protectFirst(GetParam().protection);
    EXPECT_EQ(launchedCommandLine(module(), false, *record), "\"" + binDirectory() + "Qorvclt.dll\" 2a 9");
    EXPECT_EQ(readHostIp().data, std::string("10.1.2.3") + '\0');
}

INSTANTIATE_TEST_SUITE_P(Pages, ReadablePage,
                         ::testing::ValuesIn(kReadablePageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Launch, CompanionStartsInTheHostsCurrentDirectory) {
    std::string directory = binDirectory() + "reports";
    CreateDirectoryA(directory.c_str(), nullptr);
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(directory.c_str());
    CompanionReport report("current-directory");
    const PlugInStartInfo info = startInfo(1, 2, 3, 4, 1, 1);
    EXPECT_EQ(module().startActive(&info), 1);
    SetCurrentDirectoryA(previous);
    ASSERT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(report.value("current-directory"), directory);
}

TEST_F(Launch, AbsentSettingsKeyIsNotCreatedAndTheCompanionStillStarts) {
    deleteSettingsKey();
    ASSERT_FALSE(settingsKeyExists());
    CompanionReport report("no-key");
    const PlugInStartInfo info = startInfo(1, 2, 3, 4, 1, 1);
    EXPECT_EQ(module().startActive(&info), 1);
    EXPECT_TRUE(report.waitForLine("ready"));
    EXPECT_FALSE(settingsKeyExists());
    EXPECT_EQ(report.value("host-ip"), "(not set)");
}

TEST_F(Launch, StartsLeaveTheErrorCodeAlone) {
    ASSERT_EQ(module().initialize(nullptr, nullptr), 0);
    const PlugInStartInfo info = startInfo(1, 2, 3, 4, 1, 1);
    EXPECT_EQ(module().startActive(&info), 1);
    EXPECT_EQ(module().startPassive(&info), 1);
    EXPECT_EQ(module().getLastError(), 4);
}

// hostWindow on the active command line: set by each successful registration
// only, and kept through refusals and PlugInTerminate.
TEST_F(Launch, ActiveStartPassesTheWindowOfTheLatestSuccessfulRegistration) {
    TestWindow first, second;
    PlugInInfo record = {};
    record.recordSize = sizeof record;
    ASSERT_EQ(module().initialize(first.get(), &record), 1);
    ASSERT_EQ(module().initialize(second.get(), &record), 1);
    ASSERT_EQ(module().initialize(first.get(), nullptr), 0);  // refused: keeps the second
    record.interfaceVersion = 0x00030000;
    ASSERT_EQ(module().initialize(first.get(), &record), 0);  // refused on the version: keeps it too
    ASSERT_EQ(module().terminate(), 1);
    const std::string expected = "\"" + binDirectory() + "Qorvsrv.dll\" 2 3 " + hexDigits(second.value());
    EXPECT_EQ(launchedCommandLine(module(), true, startInfo(1, 1, 1, 1, 2, 3)), expected);
}

// The companion inherits the host's inheritable handles: an event the host made
// inheritable reaches it under the same value, and the companion sets it.
TEST_F(Launch, CompanionInheritsTheHostsInheritableHandles) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE event = CreateEventA(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ScopedEnvironment setEvent("OSVARDI_COMPANION_SET_EVENT", std::to_string(reinterpret_cast<uintptr_t>(event)));
    CompanionReport report("inherited-event");
    const PlugInStartInfo info = startInfo(1, 1, 1, 1, 1, 1);
    EXPECT_EQ(module().startActive(&info), 1);
    EXPECT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(report.value("set-event"), "done");
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "set before the companion said ready";
    CloseHandle(event);
}

TEST_F(Launch, RepeatedStartsDoNotGrowTheHandleCount) {
    CompanionReport report("handles");
    const PlugInStartInfo info = startInfo(1, 1, 1, 1, 1, 1);
    ASSERT_EQ(module().startActive(&info), 1);
    const DWORD afterFirst = handleCount();
    ASSERT_GT(afterFirst, 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i % 2 ? module().startActive(&info) : module().startPassive(&info), 1);
    }
    EXPECT_EQ(handleCount(), afterFirst);
    EXPECT_TRUE(waitUntil([&] { return report.lines().size() >= 5 * 5; }, 10s));  // five companions came up
}

TEST_F(Launch, UnloadClosesTheKeptCompanionHandleAndLeavesTheCompanionRunning) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    CompanionReport report("unload");
    const PlugInStartInfo info = startInfo(1, 1, 1, 1, 1, 1);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    const DWORD withModule = handleCount();
    loaded_.reset();
    EXPECT_EQ(handleCount(), withModule - 2) << "the companion's process handle and the module's directory";
    EXPECT_TRUE(processRuns(report.processId()));
}

// How deep below its caller's frame a call reaches into the stack: the stack
// below is painted first, and afterwards the deepest byte that changed is found.
class StackDepth {
public:
    template <typename Call>
    static size_t of(Call call) {
        uint8_t* top = static_cast<uint8_t*>(__builtin_frame_address(0));
        paint();
        call();
        return deepest(top);
    }

private:
    static constexpr size_t kPainted = 40 * 1024;
    static constexpr uint8_t kPaint = 0xCD;
    __attribute__((noinline)) static void paint() {
        volatile uint8_t* area = static_cast<uint8_t*>(__builtin_alloca(kPainted));
        for (size_t i = 0; i < kPainted; ++i) area[i] = kPaint;
    }
    __attribute__((noinline)) static size_t deepest(uint8_t* top) {
        const uint8_t* low = top - kPainted;
        const uint8_t* p = low;
        while (p < top && *p == kPaint) ++p;
        return static_cast<size_t>(top - p);
    }
};

// A host may load the module through a lower-case drive letter, which the
// loader keeps: the path is still fully qualified, and the companion runs.
TEST_F(Launch, LowerCaseDriveLetterIsFullyQualified) {
    const Exports& m = loadCopy("d:\\Lower Drive", "Osvardi.dll", {PLUGIN_SERVER_COMPANION});
    CompanionReport report("lower-case-drive");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(m.startActive(&info), 1);
    EXPECT_EQ(runningChildCompanions(), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    const std::string commandLine = report.value("command-line");
    EXPECT_EQ(lstrcmpiA(commandLine.c_str(), "\"D:\\Lower Drive\\Qorvsrv.dll\" 1 2 0"), 0) << commandLine;
}

// A directory whose part after the drive is 256 bytes, one more than the split
// of the module's path holds, though the whole still fits in MAX_PATH - 1:
// refused as too long, nothing launched.
TEST_F(Launch, DirectoryOneByteLongerThanTheSplitHoldsIsRefused) {
    const std::string directory = "D:\\" + std::string(120, 'd') + "\\" + std::string(133, 'd');
    ASSERT_EQ(directory.size() + 1 - 2, 256u);  // with its last separator, after "D:"
    const Exports& m = loadCopy(directory, "Osvardi.dll", {PLUGIN_SERVER_COMPANION, PLUGIN_CLIENT_COMPANION});
    const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(m);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error Code is 206!");
    EXPECT_EQ(runningChildCompanions(), 0);
}

// A host may call on a thread whose stack reserves only 64 KiB. Wine gives such
// a thread a larger stack, so the depth of each call is measured as well: the
// module's own frames with the light platform calls they make stay well inside.
TEST_F(Launch, ExportsRunOnASmallHostStack) {
    const std::string tooLong = "D:\\" + std::string(120, 's') + "\\" + std::string(125, 's');
    const Exports& m = loadCopy(tooLong, "S.dll", {PLUGIN_SERVER_COMPANION});  // its companion's path cannot fit
    MessageBoxWatcher watcher;
    struct Calls {
        const Exports* module;
        HWND window;
        std::array<int32_t, 6> results;
        std::array<size_t, 6> depths;
    } calls = {&m, nullptr, {}, {}};
    TestWindow window;
    calls.window = window.get();
    struct Thread {
        static DWORD WINAPI body(void* context) {
            Calls& c = *static_cast<Calls*>(context);
            PlugInInfo record = {};
            record.recordSize = sizeof record;
            const PlugInStartInfo info = startInfo(1, 2, 3, 4, 5, 6);
            wchar_t text[64];
            c.depths[0] = StackDepth::of([&] { c.results[0] = c.module->initialize(c.window, &record); });
            c.depths[1] = StackDepth::of([&] { c.results[1] = c.module->startActive(&info); });
            c.depths[2] = StackDepth::of([&] { c.results[2] = c.module->startActive(nullptr); });
            c.depths[3] = StackDepth::of([&] { c.results[3] = c.module->stopActive(); });
            c.depths[4] = StackDepth::of([&] { c.results[4] = c.module->stopPassive(); });
            c.depths[5] = StackDepth::of([&] { c.results[5] = c.module->getErrorTextW(4, text, 64); });
            c.module->startPassive(&info);  // fails: its box is shown on this thread
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 64 * 1024, Thread::body, &calls, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(calls.results, (std::array<int32_t, 6>{1, 1, 1, 0, 1, 6}));
    for (size_t i = 0; i < calls.depths.size(); ++i) {
        EXPECT_GT(calls.depths[i], 0u) << "call " << i << " was measured";
        EXPECT_LE(calls.depths[i], 8u * 1024) << "call " << i;
    }
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes()[0].text, "Error Code is 206!");
}

// PlugInInitialize works again after PlugInTerminate in the same load: the
// second session registers its own window, which its active start hands on,
// and its active stop reaches its companion.
TEST_F(Launch, SecondSessionAfterTerminateRegistersAgainAndIsStopped) {
    TestWindow first, second;
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 5, 6);
    registerWindow(module(), first);
    {
        CompanionReport report("first-session");
        ASSERT_EQ(module().startActive(&info), 1);
        ASSERT_TRUE(report.waitForLine("ready"));
        EXPECT_EQ(module().stopActive(), 0);
        EXPECT_TRUE(report.waitForLine("exit"));
    }
    ASSERT_EQ(module().terminate(), 1);

    registerWindow(module(), second);
    EXPECT_EQ(module().getLastError(), 0);
    CompanionReport report("second-session");
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(report.value("command-line"), "\"" + binDirectory() + "Qorvsrv.dll\" 5 6 " + hexDigits(second.value()));
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(report.waitForLine("exit"));
}

// A passive start that waits in its modal box holds nothing that the host's
// other threads need: they call the exports meanwhile and get their answers,
// and the start returns once the box is closed.
TEST_F(Launch, OtherThreadsCallTheExportsWhileAPassiveStartWaitsInItsBox) {
    const Exports& m = loadCopy("D:\\No Companions", "Osvardi.dll");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    std::atomic<int32_t> passiveResult{-1};
    std::thread waiting([&] { passiveResult = m.startPassive(&info); });
    struct CloseAndJoin {  // on every path: close the box, so that the start returns
        std::thread& thread;
        std::atomic<int32_t>& result;
        ~CloseAndJoin() {
            waitUntil([&] {
                if (HWND open = findOwnMessageBox()) PostMessageA(open, WM_COMMAND, IDOK, 0);
                return result != -1;
            }, 20s);
            thread.join();
        }
    } closeAndJoin{waiting, passiveResult};

    HWND box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = findOwnMessageBox()) != nullptr; }, 10s)) << "no box came";
    EXPECT_EQ(readMessageBox(box).text, "Error Code is 2!");

    TestWindow window;
    registerWindow(m, window);
    EXPECT_EQ(m.getLastError(), 0);
    wchar_t text[64] = {};
    EXPECT_GT(m.getErrorTextW(PlugInErrorParameter, text, 64), 0);
    EXPECT_EQ(m.startActive(&info), 1);  // no companion here either: the active start is silent
    EXPECT_EQ(m.stopActive(), 0);
    EXPECT_TRUE(IsWindow(box));
    EXPECT_EQ(passiveResult, -1);  // still in its box

    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(waitUntil([&] { return passiveResult != -1; }, 10s));
    EXPECT_EQ(passiveResult, 1);
}

}  // namespace
