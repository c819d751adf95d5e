// Behaviour that depends on the system's code page and language. Each suite
// runs in a Wine process started under its own LANG (see CMakeLists.txt) and
// first checks that it got it.
#include <string>

#include "platform/format.h"
#include "platform/module_context.h"
#include "platform/trace.h"
#include "cases/locale_cases.h"
#include "test_support.h"

namespace {

using namespace testing_support;

std::wstring wideText(const Exports& m, uint32_t code) {
    wchar_t buffer[64];
    return std::wstring(buffer, m.getErrorTextW(code, buffer, 64));
}

std::string ansi(const std::wstring& text, UINT codePage) {
    char buffer[128];
    int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), buffer, sizeof buffer,
                                     nullptr, nullptr);
    return std::string(buffer, length);
}

class ChineseLocale : public ModuleTest {
protected:
    void SetUp() override {
        row_ = chineseRowOf(GetACP());
        ASSERT_NE(row_, nullptr) << "needs LANG=zh_CN.UTF-8 or zh_TW.UTF-8, got code page " << GetACP();
        ModuleTest::SetUp();
    }
    const ChineseRow* row_ = nullptr;
};

TEST_F(ChineseLocale, MessagesComeFromItsOwnRow) {
    EXPECT_EQ(wideText(module(), 4), row_->invalidParameter);
    EXPECT_EQ(wideText(module(), 9), row_->unknownError);
    char narrow[64];
    int length = module().getErrorTextA(4, narrow, 64);
    EXPECT_EQ(std::string(narrow, length), ansi(row_->invalidParameter, row_->codePage));
    EXPECT_EQ(length, OSVARDI_CHINESE_NARROW_BYTES);  // six double-byte characters
}

TEST_F(ChineseLocale, NarrowCopyNeverSplitsADoubleByteCharacter) {
    char narrow[8];
    // Room for 3 bytes: one whole character.
    EXPECT_EQ(module().getErrorTextA(0, narrow, OSVARDI_CHINESE_CUT_CAPACITY), OSVARDI_CHINESE_CUT_BYTES);
    EXPECT_EQ(std::string(narrow), ansi(OSVARDI_CHINESE_CUT_TEXT, row_->codePage));
}

const std::string kTrailBackslash = OSVARDI_TRAIL_BACKSLASH;
// U+4E9C in code page 932: its second byte (0x9F) is in the lead bytes' range too.
const std::string kTrailThatLeads = "\x88\x9F";

class JapanesePaths : public CompanionTest {
protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 932u) << "needs LANG=ja_JP.UTF-8";
        CompanionTest::SetUp();
    }
};

TEST_F(JapanesePaths, CompanionBesideAModuleInADoubleByteDirectory) {
    const std::string directory = OSVARDI_JAPANESE_TOOLS_DIRECTORY;
    loadCopy(directory, OSVARDI_JAPANESE_MODULE_NAME, {PLUGIN_SERVER_COMPANION});

    CompanionReport report("japanese-path");
    const PlugInStartInfo info = startInfo(1, 2, 3, 4, 0xAB, 12);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(report.value("command-line"), "\"" + directory + "\\Qorvsrv.dll\" ab 12 0");
}

TEST_F(JapanesePaths, BoxCaptionIsTheWholeDoubleByteName) {
    loadCopy(OSVARDI_JAPANESE_ALONE_DIRECTORY, OSVARDI_JAPANESE_MODULE_NAME);
    MessageBoxWatcher watcher;
    const PlugInStartInfo info = startInfo(1, 2, 3, 4, 1, 1);
    ASSERT_EQ(module().startPassive(&info), 1);
    std::vector<SeenBox> boxes = watcher.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kTrailBackslash);
    EXPECT_EQ(boxes[0].text, "Error Code is 2!");
}

TEST(JapanesePathCut, EndsOnTheLastWholeCharacter) {
    ASSERT_EQ(GetACP(), 932u);
    char whole[] = "ab\x95\x5C";
    platform::endOnWholeCharacter(whole);
    EXPECT_EQ(std::string(whole), "ab" + kTrailBackslash);
    char cut[] = "ab\x95\x5C\x95";  // a lead byte whose second byte was cut off
    platform::endOnWholeCharacter(cut);
    EXPECT_EQ(std::string(cut), "ab" + kTrailBackslash);
    // A character whose second byte is also a lead byte: the scan steps over
    // that byte, so it is not taken for a lone lead.
    char trailThatLeads[] = "ab\x88\x9F";
    platform::endOnWholeCharacter(trailThatLeads);
    EXPECT_EQ(std::string(trailThatLeads), "ab" + kTrailThatLeads);
}

// A trace line cut at its 511th byte never ends on a lead byte alone.
TEST(JapanesePathCut, TraceLineAtItsLimitEndsOnAWholeCharacter) {
    ASSERT_EQ(GetACP(), 932u);
    platform::Application application;
    platform::ModuleState state;
    ASSERT_TRUE(platform::attachModule(state, GetModuleHandleA(nullptr), application));
    state.tracing = true;
    DebugOutput output;
    const std::string prefix = "Osvardi: ";
    const std::string upToLead(510 - prefix.size(), 'a');  // the character's lead byte is the line's 511th byte
    platform::trace("%s", (upToLead + kTrailBackslash + "b").c_str());
    const std::string upToWhole = upToLead.substr(1);  // the character's second byte is the 511th
    platform::trace("%s", (upToWhole + kTrailBackslash + "b").c_str());
    platform::trace("%s", (upToWhole + kTrailThatLeads + "b").c_str());
    platform::detachModule(state);
    EXPECT_EQ(output.lines(), (std::vector<std::string>{prefix + upToLead, prefix + upToWhole + kTrailBackslash,
                                                        prefix + upToWhole + kTrailThatLeads}));
}

}  // namespace
