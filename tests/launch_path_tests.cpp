// Where a start looks for its companion, and every way it can refuse to launch,
// through the built module. The program runs once per code page (see
// CMakeLists.txt); each run takes the rows that need no particular code page
// and those of its own. Decoy companions lie wherever a wrong path would point:
// only the companion beside the module may ever run.
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

struct PathCase {
    std::string name;
    UINT codePage;              // 0: any
    std::wstring directory;     // the module's directory, without a trailing separator
    std::wstring moduleName;
    bool companionsBeside;
    std::vector<std::wstring> decoys;  // directories a wrong path would name
    Placement record;
    DWORD error;                // 0: the companion beside the module runs
    std::wstring hostDirectory = {};  // the host's current directory during the start; empty: as it is
    bool oemFileApis = false;         // the host has switched its 8-bit file functions to the OEM code page
};

// A directory of D: whose path is `length` characters long, in parts of at
// most `part` characters made of `fill`.
std::wstring directoryOfLength(size_t length, wchar_t fill, size_t part = 100) {
    std::wstring directory = L"D:";
    while (directory.size() < length) {
        directory += L'\\';
        directory += std::wstring(std::min(part, length - directory.size()), fill);
    }
    return directory;
}

std::wstring parentOf(const std::wstring& directory) { return directory.substr(0, directory.find_last_of(L'\\')); }

std::vector<PathCase> allCases() {
    const std::wstring tooLongForCompanion = directoryOfLength(251, L'p');  // module path 257, companion's 263
    const std::wstring longestForCompanion = directoryOfLength(247, L'l');  // companion's path 259, MAX_PATH - 1
    const std::wstring oneOverForCompanion = directoryOfLength(248, L'o');  // companion's path 260
    const std::wstring over300 = directoryOfLength(320, L'q');
    // Four parts of 35 Chinese characters: 155 UTF-16 units with the module's
    // name, 295 bytes in code page 936; 259 bytes end inside a character.
    const std::wstring chinese = L"D:\\ab" + directoryOfLength(2 + 4 * 36, L'\u6587', 35).substr(2);
    const std::wstring chineseShort = L"D:\\\u5a92\u4f53\u5de5\u5177";  // 媒体工具
    return {
        {"Beside", 0, L"D:\\Paths\\Plain Tools", L"Osvardi.dll", true, {}, Placement::Local, 0},
        {"RecordEndingAtAPageBoundary", 0, L"D:\\Paths\\Plain Tools", L"Osvardi.dll", true, {},
         Placement::EndingAtAPageBoundary, 0},
        {"MissingCompanion", 0, L"D:\\Paths\\Lonely", L"Solo.dll", false, {}, Placement::Local, ERROR_FILE_NOT_FOUND},
        {"CompanionPathTooLong", 0, tooLongForCompanion, L"L.dll", true, {}, Placement::Local,
         ERROR_FILENAME_EXCED_RANGE},
        {"CompanionPathOfTheLongestLength", 0, longestForCompanion, L"L.dll", true, {}, Placement::Local, 0},
        {"CompanionPathOneOverTheLongest", 0, oneOverForCompanion, L"L.dll", true, {}, Placement::Local,
         ERROR_FILENAME_EXCED_RANGE},
        {"ModulePathOver300Characters", 0, over300, L"Long.dll", true, {parentOf(over300)}, Placement::Local,
         ERROR_FILENAME_EXCED_RANGE},
        {"NullRecord", 0, L"D:\\Paths\\Plain Tools", L"Osvardi.dll", true, {}, Placement::Null, ERROR_INVALID_PARAMETER},
        {"RecordOnANoAccessPage", 0, L"D:\\Paths\\Plain Tools", L"Osvardi.dll", true, {}, Placement::NoAccessPage,
         ERROR_INVALID_PARAMETER},
        {"RecordsLastByteOnANoAccessPage", 0, L"D:\\Paths\\Plain Tools", L"Osvardi.dll", true, {},
         Placement::LastByteOnNoAccessPage, ERROR_INVALID_PARAMETER},
        // Code page 1252 has no fullwidth forms; a best-fit conversion turns them
        // into the ASCII separator and dot.
        {"AccentedDirectory", 1252, L"D:\\Paths\\Caf\u00e9", L"Osvardi.dll", true, {}, Placement::Local, 0},
        {"FullwidthBackslashApproximated", 1252, L"D:\\Paths\\a\uff3cb", L"Osvardi.dll", true, {L"D:\\Paths\\a\\b"},
         Placement::Local, ERROR_NO_UNICODE_TRANSLATION},
        {"FullwidthDotsApproximated", 1252, L"D:\\Paths\\Up\\\uff0e\uff0e", L"Osvardi.dll", true, {L"D:\\Paths"},
         Placement::Local, ERROR_NO_UNICODE_TRANSLATION},
        {"ChineseDirectory", 936, chineseShort, L"Osvardi.dll", true, {}, Placement::Local, 0},
        // Only the directory is converted: the module's own name may lie outside
        // the code page, or be long enough to carry the path past MAX_PATH.
        {"NameOutsideTheCodePage", 1252, L"D:\\Paths\\Plain Names", L"\u6a21\u5757.dll", true, {}, Placement::Local, 0},
        {"NameOutsideTheCodePage", 936, L"D:\\Paths\\Plain Names", L"\u0e42\u0e21\u0e14\u0e39\u0e25.dll", true, {},
         Placement::Local, 0},
        {"LongNameInAShortDirectory", 0, L"D:\\Paths\\Long Name", std::wstring(240, L'n') + L".dll", true, {},
         Placement::Local, 0},
        // Wine reports a module loaded from \\localhost\share\Paths as
        // UNC\localhost\share\Paths\..., which is relative: the process creation
        // would take it below the host's current directory. Windows reports
        // \\localhost\share\Paths\... and the companion on the share runs.
        {"ShareReportedWithoutLeadingSeparators", 0, L"\\\\localhost\\share\\Paths", L"Osvardi.dll", true,
         {L"D:\\Paths\\Host Directory\\UNC\\localhost\\share\\Paths"}, Placement::Local, ERROR_BAD_PATHNAME,
         L"D:\\Paths\\Host Directory"},
        // ANSI code page UTF-8 (LANG=hi_IN.UTF-8): the conversion takes no flags.
        {"AccentedDirectory", 65001, L"D:\\Paths\\Caf\u00e9", L"Osvardi.dll", true, {}, Placement::Local, 0},
        {"ChineseDirectory", 65001, chineseShort, L"Osvardi.dll", true, {}, Placement::Local, 0},
        // A cut ANSI form would name the parent directory.
        {"ModulePathOver259Bytes", 936, chinese, L"m.dll", true, {parentOf(chinese)}, Placement::Local,
         ERROR_FILENAME_EXCED_RANGE},
        // Names that the process creation's normalisation changes: a name that
        // ends in a dot loses it, so the path would name another directory. Such
        // directories exist only through \\?\ paths; Wine reports the module's
        // path without the prefix, Windows with it.
        {"DirectoryEndingInADot", 0, L"\\\\?\\D:\\Paths\\dots.", L"Osvardi.dll", true, {L"D:\\Paths\\dots"},
         Placement::Local, ERROR_BAD_PATHNAME},
        {"InnerDirectoryEndingInADot", 0, L"\\\\?\\D:\\Paths\\mid.\\x", L"Osvardi.dll", true,
         {L"D:\\Paths\\mid\\x"}, Placement::Local, ERROR_BAD_PATHNAME},
        {"DirectoryOfOnlyDots", 0, L"\\\\?\\D:\\Paths\\Up\\...", L"Osvardi.dll", true,
         {L"D:\\Paths\\Up", L"D:\\Paths"}, Placement::Local, ERROR_BAD_PATHNAME},
        // A space that ends a name is dropped only at the end of a path, and the
        // companion's path ends in its file name.
        {"DirectoryEndingInASpace", 0, L"\\\\?\\D:\\Paths\\space ", L"Osvardi.dll", true, {L"D:\\Paths\\space"},
         Placement::Local, 0},
        // A host that called SetFileApisToOEM: the process creation reads the
        // path in the OEM code page (437 here), where byte E9 is U+0398, not é.
        {"AccentedDirectoryUnderOemFileApis", 1252, L"D:\\Paths\\Caf\u00e9", L"Osvardi.dll", true,
         {L"D:\\Paths\\Caf\u0398"}, Placement::Local, 0, {}, true},
        // Where the ANSI and OEM code pages are one, nothing changes.
        {"ChineseDirectoryUnderOemFileApis", 936, chineseShort, L"Osvardi.dll", true, {}, Placement::Local, 0, {}, true},
        {"AccentedDirectoryUnderOemFileApis", 65001, L"D:\\Paths\\Caf\u00e9", L"Osvardi.dll", true, {},
         Placement::Local, 0, {}, true},
    };
}

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

std::vector<PathCase> casesForThisCodePage() {
    std::vector<PathCase> cases;
    for (PathCase& c : allCases()) {
        if (c.codePage == 0 || c.codePage == GetACP()) cases.push_back(c);
    }
    return cases;
}

// The test process's current directory, changed for one test.
class HostDirectory {
public:
    explicit HostDirectory(const std::wstring& directory) {
        if (directory.empty()) return;
        GetCurrentDirectoryW(MAX_PATH, previous_);
        EXPECT_TRUE(SetCurrentDirectoryW(directory.c_str())) << narrow(directory);
    }
    ~HostDirectory() {
        if (previous_[0] != L'\0') SetCurrentDirectoryW(previous_);
    }

private:
    wchar_t previous_[MAX_PATH] = {};
};

// The process's 8-bit file functions in the OEM code page, for one call.
class OemFileApis {
public:
    explicit OemFileApis(bool on) : on_(on) {
        if (on_) SetFileApisToOEM();
    }
    ~OemFileApis() {
        if (on_) SetFileApisToANSI();
    }

private:
    bool on_;
};

// A path without its \\?\ prefix, as Wine reports a module loaded through one.
std::string withoutVerbatimPrefix(const std::string& path) {
    return path.compare(0, 4, "\\\\?\\") == 0 ? path.substr(4) : path;
}

class LaunchPath : public CompanionTest, public ::testing::WithParamInterface<std::tuple<PathCase, bool>> {};

TEST_P(LaunchPath, RunsOnlyTheCompanionBesideTheModule) {
    const PathCase& c = std::get<0>(GetParam());
    const bool active = std::get<1>(GetParam());
    const char* companion = active ? PLUGIN_SERVER_COMPANION : PLUGIN_CLIENT_COMPANION;
    for (const std::wstring& decoy : c.decoys) copyBuiltFile(companion, decoy + L"\\" + widen(companion));
    HostDirectory hostDirectory(c.hostDirectory);
    const Exports& m = c.companionsBeside
                           ? loadCopy(c.directory, c.moduleName, {PLUGIN_SERVER_COMPANION, PLUGIN_CLIENT_COMPANION})
                           : loadCopy(c.directory, c.moduleName);
    ASSERT_NE(m.startActive, nullptr);
    ASSERT_EQ(m.initialize(nullptr, nullptr), 0);  // a start, failed or not, leaves its code alone
    CompanionReport report(c.name + (active ? "-active" : "-passive"));
    MessageBoxWatcher watcher;
    const PlugInStartInfo info = startInfo(10, 1, 2, 3, 0xAB, 12);
    PlacedRecord<PlugInStartInfo> record(c.record, info);

    {
        OemFileApis fileApis(c.oemFileApis);
        EXPECT_EQ(active ? m.startActive(record.get()) : m.startPassive(record.get()), 1);
    }
    EXPECT_EQ(m.getLastError(), 4);

    if (c.error == 0) {
        ASSERT_TRUE(report.waitForLine("ready")) << "the companion beside the module did not run";
        const std::string expected = "\"" + withoutVerbatimPrefix(narrow(c.directory)) + "\\" + companion + "\" ab 12";
        const std::string commandLine = report.value("command-line");
        const std::string launched = "\"" + withoutVerbatimPrefix(commandLine.substr(std::min<size_t>(1, commandLine.size())));
        EXPECT_EQ(launched.substr(0, expected.size()), expected);
    } else {
        Sleep(300);  // time for a wrongly launched companion to report
        EXPECT_TRUE(report.lines().empty()) << "launched: " << report.value("command-line");
    }
    const bool recordRead = c.record != Placement::Null && c.record != Placement::NoAccessPage &&
                            c.record != Placement::LastByteOnNoAccessPage;
    EXPECT_EQ(readHostIp().data, recordRead ? std::string("10.1.2.3") + '\0' : std::string());

    const std::vector<SeenBox> boxes = watcher.boxes();
    if (active || c.error == 0) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error Code is " + std::to_string(c.error) + "!");
    // The module file's name without its extension, however long its path.
    EXPECT_EQ(boxes[0].caption, narrow(c.moduleName.substr(0, c.moduleName.find(L'.'))));
    EXPECT_TRUE(boxes[0].exclamationIcon);
    EXPECT_EQ(boxes[0].buttons, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchPath, ::testing::Combine(::testing::ValuesIn(casesForThisCodePage()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_Active" : "_Passive");
                         });

}  // namespace
