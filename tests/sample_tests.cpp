// The samples as their users run them: the sample host's session and info
// modes and its error for a missing module, and the companions' own checks.
#include <string>

#include "test_support.h"

namespace {

using namespace testing_support;

struct ProgramRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // standard output and standard error together
};

// Runs a program with its output captured; ends it after a minute.
ProgramRun run(std::string commandLine) {
    ProgramRun result;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return result;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION process = {};
    BOOL created = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (!created) {
        CloseHandle(readEnd);
        return result;
    }
    // Read what is there until the program ends: not to the pipe's end, which a
    // process the program started (Wine's desktop, for one) may hold open.
    auto drain = [&] {
        DWORD available = 0;
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[4096];
            DWORD read = 0;
            if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) break;
            result.output.append(buffer, read);
        }
    };
    for (int waited = 0; WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT; waited += 10) {
        drain();
        if (waited > 60000) TerminateProcess(process.hProcess, 1);
    }
    drain();
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(readEnd);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

std::string host() { return "\"" + binDirectory() + "host.exe\""; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SampleHost, MissingModuleGivesOneClearLineAndFails) {
    ProgramRun result = run(host() + " --module \"" + binDirectory() + "NoSuchModule.dll\"");
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(contains(result.output, "error: cannot load the module")) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

TEST(SampleHost, SessionRegistersRunsAndStopsBothCompanions) {
    ProgramRun result = run(host());
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(contains(result.output, "Registration: accepted (result 1), error code 0")) << result.output;
    EXPECT_TRUE(contains(result.output, "class id {5769A241-F571-11D3-B8F1-0080C8EE66C6}"));
    EXPECT_TRUE(contains(result.output, "the server companion runs"));
    EXPECT_TRUE(contains(result.output, "the client companion runs"));
    EXPECT_TRUE(contains(result.output, "Passive stop: result 1"));
    EXPECT_TRUE(contains(result.output, "Session complete"));
    deleteSettingsKey();
}

TEST(SampleHost, InfoShowsWhatAHostVendorWantsToSee) {
    const std::string directory = binDirectory() + "reports\\bitmaps";
    for (const char* name : {"6000", "6001", "6002", "6003"}) DeleteFileA((directory + "\\bitmap-" + name + ".bmp").c_str());
    ProgramRun result = run(host() + " info --bitmaps \"" + directory + "\"");
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    for (const char* part : {"PlugInInitialize", "PlugInGetErrorTextW", "English (United States): Sevrane",
                             "FileVersion: 7, 0, 0, 1", "ProductName: Osvardi Dynamic Link Library",
                             "code 4: \xE9\x9D\x9E\xE6\xB3\x95"}) {  // 非法, as UTF-8
        EXPECT_TRUE(contains(result.output, part)) << part << "\n" << result.output;
    }
    for (const char* name : {"6000", "6001", "6002", "6003"}) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        EXPECT_TRUE(GetFileAttributesExA((directory + "\\bitmap-" + name + ".bmp").c_str(), GetFileExInfoStandard, &data))
            << name;
    }
}

struct CommandLineCase {
    const char* companion;
    const char* arguments;
};

class CompanionCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CompanionCommandLine, MalformedIsRefusedWithAMessage) {
    ScopedEnvironment noBlock("OSVARDI_COMPANION_BLOCK", "none");
    ProgramRun result = run("\"" + binDirectory() + GetParam().companion + "\" " + GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_TRUE(contains(result.output, "usage:")) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Lines, CompanionCommandLine,
                         ::testing::Values(CommandLineCase{PLUGIN_SERVER_COMPANION, ""},
                                           CommandLineCase{PLUGIN_SERVER_COMPANION, "1 2"},
                                           CommandLineCase{PLUGIN_SERVER_COMPANION, "1 2 zz"},
                                           CommandLineCase{PLUGIN_CLIENT_COMPANION, "1 2 3"},
                                           CommandLineCase{PLUGIN_CLIENT_COMPANION, "1 65536"},
                                           CommandLineCase{PLUGIN_CLIENT_COMPANION, "g 1"},
                                           CommandLineCase{PLUGIN_CLIENT_COMPANION, "1 -1"}));

}  // namespace
