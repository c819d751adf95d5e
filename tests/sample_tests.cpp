// The samples as their users run them: the sample host's session and info
// modes and its error for a missing module, and the companions' own checks.
#include <string>

#include "test_support.h"

namespace {

using namespace testing_support;

std::string host() { return "\"" + binDirectory() + "host.exe\""; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SampleHost, MissingModuleGivesOneClearLineAndFails) {
    ProgramRun result = runProgram(host() + " --module \"" + binDirectory() + "NoSuchModule.dll\"");
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(contains(result.output, "error: cannot load the module")) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

TEST(SampleHost, SessionRegistersRunsAndStopsBothCompanions) {
    ProgramRun result = runProgram(host());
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
    ProgramRun result = runProgram(host() + " info --bitmaps \"" + directory + "\"");
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    const std::string fileVersion = "FileVersion: " + versionText(kFileVersion);
    for (const char* part : {"PlugInInitialize", "PlugInGetErrorTextW", "English (United States): Sevrane",
                             fileVersion.c_str(), "ProductName: Osvardi Dynamic Link Library",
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
    ProgramRun result = runProgram("\"" + binDirectory() + GetParam().companion + "\" " + GetParam().arguments);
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
