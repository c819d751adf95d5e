// The samples as their users run them: the sample host's session and info
// modes, its trace and its error for a missing module, and the companions' own
// checks. The companion checker has its own file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace testing_support;

// Starts the sample programs as child processes and judges them from outside, by exit code,
// printed text and the message boxes they raised. Runs that start companions mostly ask for boxes
// to be closed, because a failed start otherwise waits in one; the collected texts then tell what
// went wrong. Faults are brought about by command lines, by environment variables set before the
// child starts, or by copying a program without the files it needs. Tests that run the sample
// host's session remove the settings key at their end.
TEST(SampleHost, MissingModuleGivesOneClearLineAndFails) {
    ProgramRun result = runProgram(sampleHost() + " --module \"" + binDirectory() + "NoSuchModule.dll\"");
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(contains(result.output, "error: cannot load the module")) << result.output;
    // Windows gives 126 both for a missing module and for a missing dependency of one, so the
    // message has to name both.
    EXPECT_TRUE(contains(result.output, "(Windows error 126): the module, or a file it needs, is missing"))
        << result.output;
    // One newline in the whole output means that nothing else, such as a usage text, came with the
    // error.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

TEST(SampleHost, SessionRegistersRunsAndStopsBothCompanions) {
    ProgramRun result = runProgram(sampleHost(), ProgramBoxes::Close);
    // Checked first, since a box explains the failures that would follow from it.
    EXPECT_EQ(result.boxes, std::vector<std::string>{}) << "a start failed";
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(contains(result.output, "Registration: accepted (result 1), error code 0")) << result.output;
    EXPECT_TRUE(contains(result.output, "class id {5769A241-F571-11D3-B8F1-0080C8EE66C6}"));
    EXPECT_TRUE(contains(result.output, "the server companion runs"));
    EXPECT_TRUE(contains(result.output, "the client companion runs"));
    EXPECT_TRUE(contains(result.output, "Passive stop: result 1"));
    EXPECT_TRUE(contains(result.output, "Session complete"));
    // Keeps the key from carrying over into the next test. The checks above do not return on
    // failure, so this line is still reached.
    deleteSettingsKey();
}

// Decoys titled as the sample companions' windows, of another process: a host
// that looked for its companion by window title would take them for it.
TEST(SampleHost, SessionFindsEachCompanionByItsProcess) {
    HWND decoys[2];
    int i = 0;
    for (const char* title : {"Osvardi server companion", "Osvardi client companion"}) {
        // Created without the visible style, so nothing appears on screen, yet a search by title
        // would find them. They have to exist for the whole run and are destroyed only after it.
        decoys[i++] = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
    }
    ProgramRun result = runProgram(sampleHost(), ProgramBoxes::Close);
    for (HWND decoy : decoys) DestroyWindow(decoy);
    EXPECT_EQ(result.boxes, std::vector<std::string>{}) << "a start failed";
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(contains(result.output, "(Qorvsrv.dll), control window")) << result.output;
    EXPECT_TRUE(contains(result.output, "(Qorvclt.dll), control window")) << result.output;
    // The decoys belong to this test's process, so its id must not be reported as a companion's.
    // The space after the number keeps id 12 from matching "process 123".
    EXPECT_FALSE(contains(result.output, "process " + std::to_string(GetCurrentProcessId()) + " ")) << result.output;
    deleteSettingsKey();
}

TEST(SampleHost, InfoShowsWhatAHostVendorWantsToSee) {
    const std::string directory = binDirectory() + "reports\\bitmaps";
    CreateDirectoryA((binDirectory() + "reports").c_str(), nullptr);  // the host makes only the last folder
    // Removes what an earlier run left, so that files found below can only come from this one.
    for (const char* name : {"6000", "6001", "6002", "6003"}) DeleteFileA((directory + "\\bitmap-" + name + ".bmp").c_str());
    ProgramRun result = runProgram(sampleHost() + " info --bitmaps \"" + directory + "\"");
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    // Kept in a named string because the list below holds a plain pointer to its text.
    const std::string fileVersion = "FileVersion: " + versionText(kFileVersion);
    for (const char* part : {"PlugInInitialize", "PlugInGetErrorTextW", "English (United States): Sevrane",
                             fileVersion.c_str(), "ProductName: Osvardi Dynamic Link Library",
                             "code 4: \xE9\x9D\x9E\xE6\xB3\x95"}) {  // 非法, as UTF-8
        EXPECT_TRUE(contains(result.output, part)) << part << "\n" << result.output;
    }
    for (const char* name : {"6000", "6001", "6002", "6003"}) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        // Asks only whether the file exists; the pictures themselves are checked in the resource
        // tests.
        EXPECT_TRUE(GetFileAttributesExA((directory + "\\bitmap-" + name + ".bmp").c_str(), GetFileExInfoStandard, &data))
            << name;
    }
}

TEST(SampleHost, BitmapFolderMustBeAFullPath) {
    ProgramRun relative = runProgram(sampleHost() + " info --bitmaps osvardi-bitmaps");
    // Code 2 marks a command line that was refused, 1 a run that failed.
    EXPECT_EQ(relative.exitCode, 2u);
    EXPECT_TRUE(contains(relative.output, "usage:")) << relative.output;

    ProgramRun none = runProgram(sampleHost() + " info");  // describes the bitmaps, writes none
    EXPECT_EQ(none.exitCode, 0u) << none.output;
    EXPECT_TRUE(contains(none.output, "bitmap 0x00006003: 32 x 32")) << none.output;
    EXPECT_FALSE(contains(none.output, "written to")) << none.output;
}

// A stand-in module writes debug output from its exports, so that the host's
// part of the trace is seen apart from the module's own lines.
struct TraceCase {
    // Becomes part of the generated test name, so letters, digits and underscores only.
    const char* name;
    const char* refuse;  // OSVARDI_STAND_IN_REFUSE
    DWORD exitCode;      // the child's, handed on
};

class SampleHostTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(SampleHostTrace, PrintsTheModulesDebugLinesInPlaceAndHandsOnTheExitCode) {
    ScopedEnvironment refuse("OSVARDI_STAND_IN_REFUSE", GetParam().refuse);
    ProgramRun result =
        runProgram(sampleHost() + " --trace info --module \"" + binDirectory() + "trace_stand_in.dll\"");
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.output;
    const std::string& out = result.output;
    // Positions in the output stand for the order in time: load, the initialize call, the error
    // query, then the host's own report. Debug lines gathered at the end would put the report
    // first.
    const size_t loaded = out.find("Loaded "), initialize = out.find("Osvardi: stand-in PlugInInitialize\n"),
                 lastError = out.find("Osvardi: stand-in PlugInGetLastError\n"), registration = out.find("Registration: ");
    // A text that is not found gives npos, the largest value, which would pass as the later side
    // of a comparison below. So each one is asserted first.
    ASSERT_NE(loaded, std::string::npos) << out;
    ASSERT_NE(initialize, std::string::npos) << out;
    ASSERT_NE(lastError, std::string::npos) << out;
    ASSERT_NE(registration, std::string::npos) << out;
    EXPECT_LT(loaded, initialize) << out;
    EXPECT_LT(initialize, lastError) << out;
    EXPECT_LT(lastError, registration) << out;
    EXPECT_FALSE(contains(out, "not the trace")) << out;
    // Searches again from one character past the first hit. The line end is left out here, so a
    // repeat that runs on into other text counts too.
    EXPECT_EQ(out.find("Osvardi: stand-in PlugInInitialize", initialize + 1), std::string::npos) << "printed twice";
}

INSTANTIATE_TEST_SUITE_P(Registration, SampleHostTrace,
                         ::testing::Values(TraceCase{"Accepted", "0", 0}, TraceCase{"Refused", "1", 1}),
                         [](const ::testing::TestParamInfo<TraceCase>& info) { return info.param.name; });

TEST(SampleHost, TracedSessionRunsBothCompanionsUnderTheDebugger) {
    // Without the info word, tracing covers a full session, companions included.
    ProgramRun result = runProgram(sampleHost() + " --trace", ProgramBoxes::Close);
    EXPECT_EQ(result.boxes, std::vector<std::string>{}) << "a start failed";
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(contains(result.output, "the server companion runs")) << result.output;
    EXPECT_TRUE(contains(result.output, "the client companion runs")) << result.output;
    EXPECT_TRUE(contains(result.output, "Session complete")) << result.output;
    // The module's own lines, in place among the host's.
    for (const std::string& line :
         {std::string("Osvardi: PlugInInitialize: result 1, error code 0\n"),
          "Osvardi: PlugInStartActive: companion \"" + binDirectory() + "Qorvsrv.dll\" started: process ",
          "Osvardi: PlugInStartPassive: companion \"" + binDirectory() + "Qorvclt.dll\" started: process ",
          std::string("Osvardi: PlugInStopPassive: result 1, error code 0\n")}) {
        // The two start lines stop at "process " because the id after it differs from run to run.
        EXPECT_TRUE(contains(result.output, line)) << line << "\n" << result.output;
    }
    deleteSettingsKey();
}

TEST(MinimalHost, RunsTheWholeCallingOrder) {
    // The quotes keep a path with spaces in one piece as the program's name.
    ProgramRun result = runProgram("\"" + binDirectory() + "minimal_host.exe\"", ProgramBoxes::Close);
    EXPECT_EQ(result.boxes, std::vector<std::string>{}) << "a start failed";
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(contains(result.output, "minimal_host: session complete")) << result.output;
}

TEST(MinimalHost, FailsWithOneLineWithoutTheModuleBesideIt) {
    // The copy stands in a folder of its own, so the module is not found next to it.
    copyBuiltFile("minimal_host.exe", L"D:\\Minimal host alone\\minimal_host.exe");
    ProgramRun result = runProgram("\"D:\\Minimal host alone\\minimal_host.exe\"");
    EXPECT_EQ(result.exitCode, 1u) << result.output;
    EXPECT_TRUE(contains(result.output, "minimal_host: cannot load Osvardi.dll: it, or a file it needs, is missing (126)"))
        << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

// The failed passive start's box is shown in the host's process and holds the
// start until it is closed; then the host goes on and names what is missing.
TEST(MinimalHost, WithoutItsClientCompanionShowsTheStartsBoxAndFails) {
    // The client companion is the one file left out, so loading and the active start have what
    // they need and the passive start fails.
    for (const char* file : {"minimal_host.exe", "Osvardi.dll", PLUGIN_SERVER_COMPANION}) {
        copyBuiltFile(file, L"D:\\Minimal host without client\\" + std::wstring(file, file + strlen(file)));
    }
    ProgramRun result = runProgram("\"D:\\Minimal host without client\\minimal_host.exe\"", ProgramBoxes::Close);
    // Asserted, because the next line reads the first box.
    ASSERT_EQ(result.boxes.size(), 1u) << result.output;
    // 2 is the Windows code for a file that was not found, which fits the companion left out
    // above.
    EXPECT_TRUE(contains(result.boxes[0], ": Error Code is 2!")) << result.boxes[0];
    EXPECT_EQ(result.exitCode, 1u) << result.output;
    EXPECT_TRUE(contains(result.output, "minimal_host: no client companion came up")) << result.output;
}

// A sample leaves nothing running on any path: a companion that ignores its
// stop, or that never publishes its block and so can never be stopped, is
// ended by the host before it exits. Every host, every such companion.
struct LeftoverCase {
    const char* name;
    // Ends with the closing quote of the program's path. The test puts the opening quote and the
    // directory in front, so arguments can follow after the quote.
    const char* host;       // the program, in bin/, and its arguments
    const char* variable;   // the test hook that makes the companion misbehave
    const char* value;
    // A part of the expected output; the hosts word the same fault differently.
    const char* failure;    // what the host says
};

class SampleLeavesNothingRunning : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(SampleLeavesNothingRunning, EndsTheCompanionThatDidNotEnd) {
    const LeftoverCase& row = GetParam();
    // Named after the row, so that each row has its own report. It is set up before the host runs,
    // since the companions' process ids are read from it afterwards.
    CompanionReport report(std::string("leftover-") + row.name);
    ScopedEnvironment fault(row.variable, row.value);
    ProgramRun result = runProgram("\"" + binDirectory() + row.host, ProgramBoxes::Close);
    EXPECT_EQ(result.exitCode, 1u) << result.output;
    EXPECT_TRUE(contains(result.output, row.failure)) << result.output;
    std::vector<uint32_t> companions;
    for (const std::string& line : report.lines()) {
        // Searching backwards from position 0 can match only at the start, so this picks the lines
        // that begin with "pid "; "pid 312" gives 312. A host may start more than one companion,
        // and each of them is checked.
        if (line.rfind("pid ", 0) == 0) companions.push_back(static_cast<uint32_t>(std::stoul(line.substr(4))));
    }
    // With no ids the loop below would check nothing and the test would pass without having seen a
    // companion.
    ASSERT_FALSE(companions.empty()) << "no companion started";
    for (uint32_t id : companions) {
        // The wait needs the right to synchronize, the cleanup the right to terminate. No handle
        // is taken to mean that the process has already gone.
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
        // The host waits until the one it ended has gone; the ceiling only bounds a failure.
        const bool ended = process == nullptr || WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
        EXPECT_TRUE(ended) << "companion process " << id << " still runs after " << row.host;
        if (!ended) TerminateProcess(process, 1);  // so that it does not meet the next test
        // The handle is closed on both outcomes; a null one was never opened.
        if (process != nullptr) CloseHandle(process);
    }
    deleteSettingsKey();
}

// The rows with the ignored stop get through their starts and fail at the end. Those without a
// block fail while the host waits for a companion to come up, when there is nothing yet to stop it
// by.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SampleLeavesNothingRunning,
    ::testing::Values(
        LeftoverCase{"MinimalHostIgnoredStop", "minimal_host.exe\"", "OSVARDI_COMPANION_KEEP_RUNNING", "1",
                     "minimal_host: a companion did not end after its stop: ended it"},
        LeftoverCase{"MinimalHostNoBlock", "minimal_host.exe\"", "OSVARDI_COMPANION_BLOCK", "none",
                     "minimal_host: no server companion came up"},
        LeftoverCase{"LinkedHostIgnoredStop", "linked_host.exe\"", "OSVARDI_COMPANION_KEEP_RUNNING", "1",
                     "linked_host: a companion did not end after its stop: ended it"},
        LeftoverCase{"SampleHostIgnoredStop", "host.exe\"", "OSVARDI_COMPANION_KEEP_RUNNING", "1",
                     "the companion did not stop within 5 seconds; ending it"},
        LeftoverCase{"SampleHostNoBlock", "host.exe\"", "OSVARDI_COMPANION_BLOCK", "none",
                     "within 5 seconds; ended the one that ran"}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

struct CommandLineCase {
    const char* companion;
    const char* arguments;
};

class CompanionCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CompanionCommandLine, MalformedIsRefusedWithAMessage) {
    ScopedEnvironment noBlock("OSVARDI_COMPANION_BLOCK", "none");
    // The arguments stand outside the quotes, so the companion splits them at the spaces; an empty
    // text runs it with none.
    ProgramRun result = runProgram("\"" + binDirectory() + GetParam().companion + "\" " + GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_TRUE(contains(result.output, "usage:")) << result.output;
}

// Each companion gets a wrong number of arguments and one that is no number: the server companion
// refuses two, the client companion three. 65536 is the first value that does not fit in 16 bits,
// and -1 lies below the range.
INSTANTIATE_TEST_SUITE_P(Lines, CompanionCommandLine,
                         ::testing::Values(CommandLineCase{PLUGIN_SERVER_COMPANION, ""},
                                           CommandLineCase{PLUGIN_SERVER_COMPANION, "1 2"},
                                           CommandLineCase{PLUGIN_SERVER_COMPANION, "1 2 zz"},
                                           CommandLineCase{PLUGIN_CLIENT_COMPANION, "1 2 3"},
                                           CommandLineCase{PLUGIN_CLIENT_COMPANION, "1 65536"},
                                           CommandLineCase{PLUGIN_CLIENT_COMPANION, "g 1"},
                                           CommandLineCase{PLUGIN_CLIENT_COMPANION, "1 -1"}));

}  // namespace
