// The companion checker (check-companion.exe) through the real module: the
// sample companions pass, and each deliberately wrong one, made from the test
// companion's hooks, fails exactly its clause; a clause that an earlier failure
// leaves without meaning is a WARN.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"

namespace {

using namespace testing_support;

struct CheckerCase {
    const char* name;
    const char* program;        // in the tests' directory, unless a full path
    const char* arguments;      // after the program
    const char* hook;           // environment variable for the companion, or null
    const char* hookValue;
    const char* verdicts;       // one letter per clause: P pass, F fail, W not checked
    const char* seen;           // part of what the checker reports
    const char* relayedFirst = nullptr;  // how the relayed output begins, one line each
};

// The clauses, in order: starts from the command line; block before the first
// top-level window; control window of its own; ends after the stop; no block
// left; ends when stopped the moment its block names its control window.
const CheckerCase kCases[] = {
    {"ServerCompanion", PLUGIN_SERVER_COMPANION, "--side active", nullptr, nullptr, "PPPPPP",
     "as the active side's companion (Qorvsrv.dll)"},
    {"ClientCompanion", PLUGIN_CLIENT_COMPANION, "--side passive", nullptr, nullptr, "PPPPPP",
     "(PlugInStopPassive) within 20.00 s: it ended"},
    {"WindowBeforeBlock", PLUGIN_SERVER_COMPANION, "--side active", "OSVARDI_COMPANION_BLOCK", "late", "PFPPPP",
     "its first top-level window was created with no usable block; the block came"},
    // A block that is there but names no window yet is looked at again.
    {"WritesItsBlockAMomentLater", PLUGIN_SERVER_COMPANION, "--side active", "OSVARDI_COMPANION_BLOCK", "written-late", "PFPPPP",
     "PASS  the control window named in the block (0x"},
    // Clause 4 names what was missing, though a top-level window was there.
    {"NoBlock", PLUGIN_SERVER_COMPANION, "--timeout 1", "OSVARDI_COMPANION_BLOCK", "none", "PFWWWW",
     "not checked, it published no usable block, so the module has no control window to post to\n"
     "The check ended the program (process "},
    // A hidden top-level control window made before the block is the first
    // top-level window: the advice names that case.
    {"HiddenTopLevelControlWindow", PLUGIN_SERVER_COMPANION, "", "OSVARDI_COMPANION_CONTROL_WINDOW", "top-level",
     "PFPPPP",
     ") is itself a top-level window\n  what to do: publish the block before any top-level window, the control "
     "window included: make the control window a message-only window (parent HWND_MESSAGE)"},
    {"ControlWindowOfAnotherProcess", PLUGIN_CLIENT_COMPANION, "--side passive", "OSVARDI_COMPANION_BLOCK", "foreign",
     "PPFWWW", "not to the program's process"},
    // No --side: the active side is the default.
    // The stop's deadline is what fails it, so it is its own and short; the
    // time to come up stays the ceiling, for a second start on a loaded machine.
    {"IgnoresTheStopRequest", PLUGIN_SERVER_COMPANION, "--stop-timeout 1", "OSVARDI_COMPANION_KEEP_RUNNING", "1",
     "PPPFWF",
     "(PlugInStopActive) within 1.00 s: it still ran 1.00 s after the stop request\n"
     "  what to do: end on the first WM_USER posted to the control window, point 5 (\"The contract\" in "
     "docs/companion-authors.md).\nThe check ended the program"},
    // Stopped before its first top-level window exists, it is reached through
    // the control window its block names.
    {"StoppedBeforeItsFirstWindow", PLUGIN_CLIENT_COMPANION, "--side passive", "OSVARDI_COMPANION_FIRST_WINDOW_DELAY",
     "2000", "PPPPPP", "after a second start, before a top-level window) within 20.00 s: it ended after"},
    {"RefusesTheCommandLine", PLUGIN_CLIENT_COMPANION, "--side active", nullptr, nullptr, "FWWWWW",
     "it was started (process "},
    // A program that ends at once is still one the module started; its output
    // comes as whole lines (this one writes a blank line among them).
    {"CommandInterpreter", "C:\\windows\\system32\\cmd.exe", "--side passive", nullptr, nullptr, "FWWWWW",
     "FAIL  starts from the module's command line: it was started (process "},
    // A prompt without a line break stays off the verdicts' lines, and comes
    // out at the end (the early-stop run may add its own output to the line).
    // Line feeds, carriage returns and both end a line alike, and an empty
    // line is not relayed. Verdicts may come between the relayed lines.
    {"LeavesAPromptOpen", PLUGIN_SERVER_COMPANION, "", "OSVARDI_COMPANION_PROMPT", "one\r\n\r\ntwo\renter> ", "PPPPPP",
     "\n  the program wrote: enter> \n", "one\ntwo\n"},
    // The module cannot start a DLL; its passive start shows a box, which the
    // checker closes, and the active start is silent: both name the code.
    {"NotAProgramPassive", "trace_stand_in.dll", "--side passive", nullptr, nullptr, "FWWWWW",
     "the module said \"Error Code is 193!\": error 193 (not a program this system can run"},
    {"NotAProgramActive", "trace_stand_in.dll", "--side active", nullptr, nullptr, "FWWWWW",
     "starting it as the module does gives error 193 (not a program this system can run"},
};

struct CheckerRun {
    ProgramRun program;
    std::string verdicts;
    std::string scratchFolder;
    std::string relayed;  // the program's output as relayed, a line each
};

CheckerRun check(const CheckerCase& row) {
    CheckerRun run;
    const std::string program = strchr(row.program, ':') != nullptr ? row.program : binDirectory() + row.program;
    // A row that is about the deadline names its own.
    const char* ceiling = strstr(row.arguments, "--timeout") != nullptr ? "" : kCheckerCeiling;
    run.program = runProgram(companionChecker() + " \"" + program + "\" " + row.arguments + ceiling);
    std::string line;
    bool hintDue = false;
    for (char c : run.program.output + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        const bool relayed = line.compare(0, 20, "  the program wrote:") == 0;
        if (relayed) run.relayed += line.substr(std::min<size_t>(line.size(), 21)) + "\n";
        // The program's output is relayed in whole lines, none of them empty.
        if (relayed && line.size() <= 21) run.verdicts += '_';
        // Every FAIL is followed directly by what to do next, in a line of its own.
        if (hintDue) {
            if (line.compare(0, 14, "  what to do: ") != 0) run.verdicts += '!';
            hintDue = false;
        }
        if (line.compare(0, 6, "FAIL  ") == 0) hintDue = true;
        for (const char* verdict : {"PASS  ", "FAIL  ", "WARN  "}) {
            if (line.compare(0, 6, verdict) == 0) run.verdicts += verdict[0];
            // Every verdict starts a line of its own.
            if (line.find(verdict) != std::string::npos && line.compare(0, 6, verdict) != 0) run.verdicts += '?';
        }
        const size_t in = line.find("module in ");
        if (line.compare(0, 9, "Checking ") == 0 && in != std::string::npos) run.scratchFolder = line.substr(in + 10);
        line.clear();
    }
    return run;
}

class CompanionChecker : public ::testing::TestWithParam<CheckerCase> {
protected:
    void SetUp() override { createSettingsKey(); }
    void TearDown() override {
        endChildProcesses();
        deleteSettingsKey();
    }
};

TEST_P(CompanionChecker, GivesOneVerdictPerClause) {
    const CheckerCase& row = GetParam();
    std::unique_ptr<ScopedEnvironment> hook;
    if (row.hook != nullptr) hook = std::make_unique<ScopedEnvironment>(row.hook, row.hookValue);
    const CheckerRun run = check(row);
    const std::string expected(row.verdicts);
    EXPECT_EQ(run.verdicts, row.verdicts) << run.program.output;
    EXPECT_TRUE(contains(run.program.output, row.seen)) << row.seen << "\n" << run.program.output;
    if (row.relayedFirst != nullptr) EXPECT_EQ(run.relayed.substr(0, strlen(row.relayedFirst)), row.relayedFirst) << run.program.output;
    const long failing = static_cast<long>(expected.size()) - std::count(expected.begin(), expected.end(), 'P');
    EXPECT_EQ(run.program.exitCode, failing == 0 ? 0u : 1u) << run.program.output;
    const std::string total = std::to_string(expected.size());
    const std::string summary = failing == 0   ? "\nEvery clause passes.\n"
                                : failing == 1 ? "\n1 of " + total + " clauses does not pass.\n"
                                               : "\n" + std::to_string(failing) + " of " + total + " clauses do not pass.\n";
    EXPECT_TRUE(contains(run.program.output, summary)) << summary << run.program.output;
    ASSERT_FALSE(run.scratchFolder.empty()) << run.program.output;
    EXPECT_EQ(GetFileAttributesA(run.scratchFolder.c_str()), INVALID_FILE_ATTRIBUTES) << "scratch folder left behind";
}

INSTANTIATE_TEST_SUITE_P(Companions, CompanionChecker, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckerCase>& info) { return info.param.name; });

// The checker looks only at the program it checks: a GUI program that it did not
// start, making windows all through a check, never has a DLL of the checker
// loaded (a hook of the checker that ran there would have loaded it).
TEST(CheckerConfinement, NothingOfItRunsInABystander) {
    createSettingsKey();
    const CheckerBeside seen = checkBesideABystander(binDirectory(), binDirectory());
    deleteSettingsKey();
    expectTheCheckConfinedToItsProgram(seen);
}

// A checker killed in the middle of a check leaves nothing running (its job
// ends what it started) and nothing installed: a GUI program started next has
// no DLL of it.
TEST(CheckerConfinement, NothingOfAKilledCheckerIsLeft) {
    createSettingsKey();
    const KilledChecker seen = killACheckerMidCheck(binDirectory(), binDirectory());
    deleteSettingsKey();
    ASSERT_TRUE(seen.programRan) << "the checker started no program";
    EXPECT_EQ(seen.childrenLeft, 0) << "what the checker started outlived it";
    ASSERT_TRUE(seen.bystanderMadeWindows);
    EXPECT_FALSE(seen.checkerDllLoaded);
}

// Another program of the same user that lists the session's named objects,
// writes a record claiming a usable block into every section it can open, sets
// every event and makes first the names checkers used to share finds nothing
// of the checker's; and the block it makes first under the companion's name is
// none of the companion's: a companion that never publishes a block still
// fails the order clause, judged.
TEST(CheckerConfinement, AHostileProgramDoesNotChangeTheVerdict) {
    createSettingsKey();
    // It publishes no block, and gives the hostile program time to make one first.
    ScopedEnvironment noBlock("OSVARDI_COMPANION_BLOCK", "none");
    ScopedEnvironment later("OSVARDI_COMPANION_FIRST_WINDOW_DELAY", "2000");
    std::string hostile;
    const ProgramRun run = checkBesideAHostileProgram("\"" + binDirectory() + PLUGIN_SERVER_COMPANION + "\"" +
                                                          kCheckerCeiling, hostile);
    endChildProcesses();
    deleteSettingsKey();
    // It listed objects, wrote into sections (the companion's block among them) and made names.
    unsigned rounds = 0, listed = 0, sections = 0, events = 0, made = 0;
    sscanf(hostile.c_str(), "rounds %u listed %u sections %u events %u made %u", &rounds, &listed, &sections, &events,
           &made);
    EXPECT_GT(listed, 0u) << hostile;
    EXPECT_GT(sections, 0u) << hostile;
    EXPECT_GT(made, 0u) << hostile;
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_TRUE(contains(run.output, "\nFAIL  publishes the block before its first top-level window: its first "
                                     "top-level window was created "))
        << run.output;
}

TEST(CompanionCheckerSetup, RefusesToStartWhileAnotherBlockIsOpen) {
    HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, PLUGIN_SHARED_BLOCK_NAME);
    ASSERT_NE(block, nullptr);
    ProgramRun run = runProgram(companionChecker() + " \"" + binDirectory() + PLUGIN_SERVER_COMPANION + "\"");
    CloseHandle(block);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_TRUE(contains(run.output, "error: a block named Corvanel_File_Mapping is open already")) << run.output;
}

// A folder of the scratch folder's name may be one that a killed checker left,
// its process identifier now the new checker's: the new one works in a folder
// of its own and leaves that one as it is.
TEST(CompanionCheckerSetup, LeavesAFolderOfItsNameThatItDidNotMake) {
    const StartedProcess checker =
        startProcess(companionChecker() + " \"" + binDirectory() + PLUGIN_SERVER_COMPANION + "\"", CREATE_SUSPENDED);
    ASSERT_TRUE(checker);
    const std::string leftover = checkerScratchFolder(checker.id());
    const std::string decoy = leftover + "\\Osvardi.dll";
    const std::string decoyText = "left by a check that was killed";
    CreateDirectoryA(leftover.c_str(), nullptr);
    std::ofstream(decoy, std::ios::binary) << decoyText;
    createSettingsKey();
    ResumeThread(checker.thread());
    const bool ended = WaitForSingleObject(checker.process(), 50000) == WAIT_OBJECT_0;
    DWORD exitCode = 0;
    GetExitCodeProcess(checker.process(), &exitCode);
    if (!ended) TerminateProcess(checker.process(), 1);
    deleteSettingsKey();
    std::ifstream left(decoy, std::ios::binary);
    const std::string found((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
    left.close();
    removeFolder(leftover);
    EXPECT_TRUE(ended);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(found, decoyText) << "the checker used a folder it did not make";
    EXPECT_EQ(GetFileAttributesA((leftover + "-1").c_str()), INVALID_FILE_ATTRIBUTES) << "its own folder was left behind";
}

// A checker copied alone says what it misses: the module, then its window
// hooks, which it cannot judge the order of block and first window without,
// even while another checker's hooks are installed.
TEST(CompanionCheckerSetup, NamesWhatIsMissingBesideIt) {
    const std::wstring alone = L"D:\\Checker alone\\check-companion.exe";
    copyBuiltFile("check-companion.exe", alone);
    const std::string checker = "\"" + narrow(alone) + "\" \"" + binDirectory() + PLUGIN_SERVER_COMPANION + "\"";
    ProgramRun run = runProgram(checker);
    EXPECT_EQ(run.exitCode, 2u) << run.output;
    EXPECT_TRUE(contains(run.output, "error: no module at D:\\Checker alone\\Osvardi.dll: put Osvardi.dll beside "
                                     "check-companion.exe, or name it with --module PATH"))
        << run.output;

    // Another checker's hook, as if one ran at the same time, must not answer
    // for this one.
    const std::string ownHook =
        binDirectory() + (sizeof(void*) == 8 ? "check-companion-hook64.dll" : "check-companion-hook32.dll");
    HMODULE hooks = LoadLibraryA(ownHook.c_str());
    ASSERT_NE(hooks, nullptr) << ownHook;
    const auto hook = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(hooks, "FirstWindowHook")));
    HHOOK otherChecker = SetWindowsHookExA(WH_CBT, hook, hooks, 0);
    EXPECT_NE(otherChecker, nullptr);
    createSettingsKey();
    run = runProgram(checker + " --module \"" + modulePath() + "\"");
    endChildProcesses();
    deleteSettingsKey();
    if (otherChecker != nullptr) UnhookWindowsHookEx(otherChecker);
    FreeLibrary(hooks);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_TRUE(contains(run.output, "WARN  publishes the block before its first top-level window: not judged")) << run.output;
    EXPECT_TRUE(contains(run.output, "its window hook D:\\Checker alone\\check-companion-hook")) << run.output;
}

}  // namespace
