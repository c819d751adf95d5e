// The module with programs of the other width, as a 64-bit Windows runs them:
// companions of the other width started and stopped through the module (the
// block they publish is written by a process of the other width), HostIP in
// the module's own registry view, and the sample host of one width given the
// other width's module. Run in the 64-bit prefix, which runs both widths.
#include <stdio.h>

#include <string>

#include "test_support.h"

namespace {

using namespace testing_support;

constexpr bool kModuleIs64Bit = sizeof(void*) == 8;
// The view that the module's own registry calls land in, and the other one.
constexpr REGSAM kOwnView = kModuleIs64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = kModuleIs64Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

std::string widthName(bool is64Bit) { return is64Bit ? "64-bit" : "32-bit"; }

bool processIs64Bit(uint32_t processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    BOOL underWow64 = TRUE;
    if (process != nullptr) {
        IsWow64Process(process, &underWow64);
        CloseHandle(process);
    }
    return !underWow64;
}

struct SideCase {
    const char* name;
    bool active;
};

class OtherWidthCompanion : public CompanionTest, public ::testing::WithParamInterface<SideCase> {};

TEST_P(OtherWidthCompanion, StartsAndIsStoppedThroughItsBlock) {
    const bool active = GetParam().active;
    CompanionReport report(std::string("other-width-") + GetParam().name);
    const Exports& m = loadCopy("D:\\Other width", "Osvardi.dll", {PLUGIN_SERVER_COMPANION, PLUGIN_CLIENT_COMPANION},
                                peerBinDirectory());
    TestWindow window;
    PlugInInfo record = {};
    record.recordSize = sizeof record;
    ASSERT_EQ(m.initialize(window.get(), &record), 1);

    PlugInStartInfo info = startInfo(127, 0, 0, 1, 0xE0010203u, 5000);
    EXPECT_EQ(active ? m.startActive(&info) : m.startPassive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready")) << "the companion did not come up";
    const uint32_t companion = report.processId();
    EXPECT_EQ(processIs64Bit(companion), !kModuleIs64Bit) << "the companion is not of the other width";
    if (active) {
        // The fourth item is the low 32 bits of the host window, whatever the widths.
        const std::string commandLine = report.value("command-line");
        const std::string window32 = " " + hexDigits(window.value());
        EXPECT_EQ(commandLine.substr(commandLine.size() - window32.size()), window32) << commandLine;
    }

    EXPECT_EQ(active ? m.stopActive() : m.stopPassive(), active ? 0 : 1);
    EXPECT_TRUE(report.waitForLine("stop-request 1")) << "the stop did not reach the companion";
    EXPECT_TRUE(report.waitForLine("exit"));
    EXPECT_TRUE(waitUntil([&] { return !processRuns(companion); }, std::chrono::seconds(5)));
}

INSTANTIATE_TEST_SUITE_P(Sides, OtherWidthCompanion,
                         ::testing::Values(SideCase{"Active", true}, SideCase{"Passive", false}),
                         [](const ::testing::TestParamInfo<SideCase>& info) { return std::string(info.param.name); });

// Each view's own settings key, made and removed by the fixture.
class RegistryView : public CompanionTest {
protected:
    void SetUp() override {
        CompanionTest::SetUp();
        for (REGSAM view : {kOwnView, kOtherView}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegDeleteValueA(key, PLUGIN_HOST_ADDRESS_VALUE);
            RegCloseKey(key);
        }
    }
    void TearDown() override {
        CompanionTest::TearDown();
        for (REGSAM view : {kOwnView, kOtherView}) RegDeleteKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, view, 0);
    }
    static std::string hostIpIn(REGSAM view) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
            return "(no key)";
        }
        char data[32] = {};
        DWORD size = sizeof data - 1;
        LONG status = RegQueryValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                                       &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? data : "(no value)";
    }
    static void setHostIpIn(REGSAM view, const std::string& text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_SET_VALUE | view, &key), ERROR_SUCCESS);
        RegSetValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
        RegCloseKey(key);
    }
};

TEST_F(RegistryView, HostIpIsWrittenInTheModulesOwnViewOnly) {
    CompanionReport report("registry-view");
    const Exports& m = loadCopy("D:\\Registry view", "Osvardi.dll", {PLUGIN_CLIENT_COMPANION});
    PlugInStartInfo info = startInfo(10, 1, 2, 3, 1, 1);
    EXPECT_EQ(m.startPassive(&info), 1);
    EXPECT_EQ(hostIpIn(kOwnView), "10.1.2.3");
    EXPECT_EQ(hostIpIn(kOtherView), "(no value)");
    // A companion of the module's width reads it without asking for a view.
    ASSERT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(report.value("host-ip"), "10.1.2.3");
}

// The sample companion reads the module's view first, then the other: a value
// that an earlier session left in the other view (the decoy) neither hides the
// module's value from a companion of the other width nor is read while the
// module's view holds one; it is read only where the module wrote nothing.
struct ViewCase {
    const char* name;
    bool otherWidthCompanion;
    bool moduleWrites;  // false: no settings key in the module's view
    const char* seen;
};

class CompanionRegistryView : public RegistryView, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(CompanionRegistryView, ReadsTheModulesViewFirst) {
    const ViewCase& c = GetParam();
    setHostIpIn(kOtherView, "192.0.2.99");
    if (!c.moduleWrites) ASSERT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, kOwnView, 0), ERROR_SUCCESS);
    CompanionReport report(std::string("registry-view-") + c.name);
    const Exports& m = loadCopy("D:\\Registry view", "Osvardi.dll", {PLUGIN_CLIENT_COMPANION},
                                c.otherWidthCompanion ? peerBinDirectory() : binDirectory());
    PlugInStartInfo info = startInfo(10, 1, 2, 3, 1, 1);
    EXPECT_EQ(m.startPassive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(report.value("host-ip"), c.seen);
}

INSTANTIATE_TEST_SUITE_P(Views, CompanionRegistryView,
                         ::testing::Values(ViewCase{"OtherWidthCompanion", true, true, "10.1.2.3"},
                                           ViewCase{"SameWidthCompanion", false, true, "10.1.2.3"},
                                           ViewCase{"OtherWidthCompanionNothingWritten", true, false, "192.0.2.99"},
                                           ViewCase{"SameWidthCompanionNothingWritten", false, false, "192.0.2.99"}),
                         [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

// The checker runs the module of its own width, and says so, when the program
// is of the other width; a 64-bit Windows starts it all the same.
TEST_P(OtherWidthCompanion, PassesTheCheckerOfTheModulesWidth) {
    const char* companion = GetParam().active ? PLUGIN_SERVER_COMPANION : PLUGIN_CLIENT_COMPANION;
    const std::string command = companionChecker() + " \"" + peerBinDirectory() + companion + "\" --side " +
                                (GetParam().active ? "active" : "passive") + kCheckerCeiling;
    ProgramRun run = runProgram(command);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(contains(run.output, "Note: it is a " + widthName(!kModuleIs64Bit) + " program and this check runs the " +
                                         widthName(kModuleIs64Bit) + " module."))
        << run.output;
    EXPECT_TRUE(contains(run.output, "\nEvery clause passes.\n")) << run.output;
}

// The order of block and first window is seen inside a program of the other
// width too, through that width's hook: a block published after the window fails.
TEST_P(OtherWidthCompanion, ThatPublishesItsBlockLateFailsTheCheckerOfTheModulesWidth) {
    const char* companion = GetParam().active ? PLUGIN_SERVER_COMPANION : PLUGIN_CLIENT_COMPANION;
    ScopedEnvironment late("OSVARDI_COMPANION_BLOCK", "late");
    ProgramRun run = runProgram(companionChecker() + " \"" + peerBinDirectory() + companion + "\" --side " +
                                (GetParam().active ? "active" : "passive") + kCheckerCeiling);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_TRUE(contains(run.output, "FAIL  publishes the block before its first top-level window: its first top-level "
                                     "window was created with no usable block; the block came"))
        << run.output;
}

// For a program of the other width the checker has that width's rundll32
// install the hook for the program's first thread. Nothing of it runs in a GUI
// program it did not start, of either width; a checker killed in the middle of
// a check leaves neither the program nor the hook server running, nor a DLL of
// it in a GUI program started next; and a hostile program of the same user that
// tries every named object of the session changes no verdict.
struct BystanderCase {
    const char* name;
    bool otherWidth;  // the bystander's width: the program's (the hook server's), or the checker's own
};

class CheckerConfinementAcrossWidths : public ::testing::TestWithParam<BystanderCase> {
protected:
    void SetUp() override { createSettingsKey(); }
    void TearDown() override {
        endChildProcesses();
        deleteSettingsKey();
    }
    static std::string bystanderDirectory() { return GetParam().otherWidth ? peerBinDirectory() : binDirectory(); }
};

TEST_P(CheckerConfinementAcrossWidths, NothingOfItRunsInABystander) {
    const CheckerBeside seen = checkBesideABystander(peerBinDirectory(), bystanderDirectory());
    expectTheCheckConfinedToItsProgram(seen);
}

TEST_P(CheckerConfinementAcrossWidths, NothingOfAKilledCheckerIsLeft) {
    const KilledChecker seen = killACheckerMidCheck(peerBinDirectory(), bystanderDirectory());
    ASSERT_TRUE(seen.programRan) << "the checker started no program";
    EXPECT_EQ(seen.childrenLeft, 0) << "the program or the hook server outlived its checker";
    ASSERT_TRUE(seen.bystanderMadeWindows);
    EXPECT_FALSE(seen.checkerDllLoaded);
}

INSTANTIATE_TEST_SUITE_P(Bystanders, CheckerConfinementAcrossWidths,
                         ::testing::Values(BystanderCase{"OfTheProgramsWidth", true},
                                           BystanderCase{"OfTheCheckersWidth", false}),
                         [](const ::testing::TestParamInfo<BystanderCase>& info) { return std::string(info.param.name); });

TEST(CheckerConfinementAcrossWidths, AHostileProgramDoesNotChangeTheVerdict) {
    createSettingsKey();
    // It publishes no block, and gives the hostile program time to make one first.
    ScopedEnvironment noBlock("OSVARDI_COMPANION_BLOCK", "none");
    ScopedEnvironment later("OSVARDI_COMPANION_FIRST_WINDOW_DELAY", "2000");
    std::string hostile;
    const ProgramRun run = checkBesideAHostileProgram("\"" + peerBinDirectory() + PLUGIN_SERVER_COMPANION + "\"" +
                                                          kCheckerCeiling, hostile);
    endChildProcesses();
    deleteSettingsKey();
    unsigned rounds = 0, listed = 0, sections = 0;
    sscanf(hostile.c_str(), "rounds %u listed %u sections %u", &rounds, &listed, &sections);
    EXPECT_GT(sections, 0u) << hostile;
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_TRUE(contains(run.output, "\nFAIL  publishes the block before its first top-level window: its first "
                                     "top-level window was created "))
        << run.output;
}

TEST(OtherWidthModule, SampleHostExplainsError193InOneLine) {
    const std::string peerModule = peerBinDirectory() + "Osvardi.dll";
    ProgramRun result = runProgram("\"" + binDirectory() + "host.exe\" --module \"" + peerModule + "\"");
    EXPECT_EQ(result.exitCode, 1u) << result.output;
    const std::string expected = "(Windows error 193): it is a " + widthName(!kModuleIs64Bit) +
                                 " module and this host is a " + widthName(kModuleIs64Bit) + " process";
    EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

}  // namespace
