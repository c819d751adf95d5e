// Where a start looks for its companion, and every way it can refuse to launch,
// through the built module: the table of tests/cases/launch_path_cases.h, which
// the ARM64 harness runs too. The program runs once per code page (see
// CMakeLists.txt); each run takes the rows that need no particular code page
// and those of its own. Decoy companions lie wherever a wrong path would point:
// only the companion beside the module may ever run. Every start is traced, so
// that what it did (launched, or refused and why) is seen when it returns.
#include <cstdio>
#include <string>
#include <vector>

#include "cases/launch_path_cases.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// What happens to the module's directory between the load and the start
// (LaunchPathChange, in its order).
enum class Change {
    None,
    RenameDirectory,
    RenameParent,
    ShortNameTaken,
    LoadedByShortName,
};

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
    Change change = Change::None;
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

// A row of the shared table (tests/cases/launch_path_cases.h) with its computed paths made.
PathCase pathCaseOf(const LaunchPathCase& row) {
    static const Placement kPlacements[] = {Placement::Local, Placement::EndingAtAPageBoundary, Placement::Null,
                                            Placement::NoAccessPage, Placement::LastByteOnNoAccessPage};
    static const Change kChanges[] = {Change::None, Change::RenameDirectory, Change::RenameParent,
                                      Change::ShortNameTaken, Change::LoadedByShortName};
    PathCase c{row.name, row.codePage, {}, {}, row.companionsBeside != 0, {}, kPlacements[row.record], row.error};
    c.directory = row.directory != nullptr
                      ? std::wstring(row.directory)
                      : row.computed.start +
                            directoryOfLength(row.computed.length, row.computed.fill, row.computed.part).substr(2);
    c.moduleName = row.moduleName != nullptr ? std::wstring(row.moduleName)
                                             : std::wstring(row.moduleNameLength, row.moduleNameFill) + L".dll";
    for (const wchar_t* decoy : row.decoys) {
        if (decoy != nullptr) c.decoys.push_back(decoy);
    }
    if (row.parentIsDecoy) c.decoys.push_back(parentOf(c.directory));
    if (row.hostDirectory != nullptr) c.hostDirectory = row.hostDirectory;
    c.oemFileApis = row.oemFileApis != 0;
    c.change = kChanges[row.change];
    return c;
}

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

// The code page of each run: its ANSI one, and 1251 for the run whose OEM code
// page differs in another way (LANG=ru_RU.UTF-8).
std::vector<PathCase> casesForThisCodePage() {
    std::vector<PathCase> cases;
    for (const LaunchPathCase& row : kLaunchPathCases) {
        if (launchPathCaseRunsIn(&row, GetACP())) cases.push_back(pathCaseOf(row));
    }
    return cases;
}

std::string utf8(const std::wstring& text) {
    std::string out(text.size() * 4 + 1, '\0');
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], static_cast<int>(out.size()),
                                          nullptr, nullptr);
    out.resize(bytes > 0 ? bytes - 1 : 0);
    return out;
}

// Whether the ANSI code page writes a text exactly: then an 8-bit reader of
// the command line gets the same bytes as before the launch was wide.
bool ansiWrites(const std::wstring& text) {
    const std::string bytes = narrow(text);
    return widen(bytes) == text && bytes.find('?') == std::string::npos;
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

// Removes a directory and everything below it.
void removeTree(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = directory + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(directory.c_str());
}

// A path without its \\?\ prefix, as Wine reports a module loaded through one.
std::wstring withoutVerbatimPrefix(const std::wstring& path) {
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

std::wstring shortPathOf(const std::wstring& path) {
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    EXPECT_GT(length, 0u) << narrow(path) << ": error " << GetLastError();
    return shortPath;
}

// A path that a module of it names its own directory by, as the loader
// reports it: Wine leaves out a \\?\ prefix, and reports a share as UNC\...
std::wstring asLoadedBy(const std::wstring& path) {
    const std::wstring plain = withoutVerbatimPrefix(path);
    return plain.compare(0, 4, L"UNC\\") == 0 ? L"\\" + plain.substr(3) : plain;
}

// The long form of a path: under Wine a program's own path, however it was started.
std::wstring longPathOf(const std::wstring& path) {
    wchar_t longPath[MAX_PATH] = {};
    const DWORD length = GetLongPathNameW(path.c_str(), longPath, MAX_PATH);
    EXPECT_GT(length, 0u) << narrow(path) << ": error " << GetLastError();
    return longPath;
}

// A directory named literally as a path's 8.3 name. Wine's file functions
// take such a name for the directory it stands for, so it is made through
// Wine's own form of the Unix path, \\?\unix\...; elsewhere as named.
bool createLiteralDirectory(const std::wstring& parent, const std::wstring& name) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return CreateDirectoryW((parent + L"\\" + name).c_str(), nullptr);
    char* unixParent = unixName(parent.c_str());
    if (unixParent == nullptr) return false;
    std::wstring path = L"\\\\?\\unix" + widen(unixParent) + L"\\" + name;
    HeapFree(GetProcessHeap(), 0, unixParent);
    for (size_t i = 8; i < path.size(); ++i) {
        if (path[i] == L'/') path[i] = L'\\';
    }
    return CreateDirectoryW(path.c_str(), nullptr);
}

// A path's last name.
std::wstring lastName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

class LaunchPath : public CompanionTest, public ::testing::WithParamInterface<std::tuple<PathCase, bool>> {
protected:
    // The module's path as the loaded module reports it.
    std::wstring loadedPath() const {
        wchar_t path[MAX_PATH * 2] = {};
        GetModuleFileNameW(loaded_->handle(), path, MAX_PATH * 2);
        return path;
    }
};

bool throughShortName(const PathCase& c) {
    return c.change == Change::ShortNameTaken || c.change == Change::LoadedByShortName;
}

// Where the old path of a changed directory leads now: the companions and a copy of the module.
void placeDecoysOfAChange(const PathCase& c, const std::wstring& loadedDirectory) {
    std::vector<std::wstring> misled = c.decoys;
    if (c.change == Change::ShortNameTaken) misled.push_back(loadedDirectory);
    for (const std::wstring& decoy : misled) {
        copyBuiltFile(PLUGIN_SERVER_COMPANION, decoy + L"\\" + widen(PLUGIN_SERVER_COMPANION));
        copyBuiltFile(PLUGIN_CLIENT_COMPANION, decoy + L"\\" + widen(PLUGIN_CLIENT_COMPANION));
        copyBuiltFile("Osvardi.dll", decoy + L"\\" + c.moduleName);
    }
}

TEST_P(LaunchPath, RunsOnlyTheCompanionBesideTheModule) {
    const PathCase& c = std::get<0>(GetParam());
    const bool active = std::get<1>(GetParam());
    const char* companion = active ? PLUGIN_SERVER_COMPANION : PLUGIN_CLIENT_COMPANION;
    if (c.change == Change::RenameParent) removeTree(parentOf(parentOf(c.directory)));
    if (c.change != Change::None && c.change != Change::RenameParent) removeTree(parentOf(c.directory));
    if (c.change == Change::None) {
        for (const std::wstring& decoy : c.decoys) copyBuiltFile(companion, decoy + L"\\" + widen(companion));
    }
    ScopedEnvironment traced("OSVARDI_TRACE", "1");
    HostDirectory hostDirectory(c.hostDirectory);
    const Exports* m = &(c.companionsBeside
                             ? loadCopy(c.directory, c.moduleName, {PLUGIN_SERVER_COMPANION, PLUGIN_CLIENT_COMPANION})
                             : loadCopy(c.directory, c.moduleName));
    std::wstring loadedBy = c.directory;
    if (throughShortName(c)) {
        loadedBy = shortPathOf(c.directory);
        ASSERT_NE(loadedBy, c.directory) << "no 8.3 name to load through";
        loaded_.reset();
        loaded_ = std::make_unique<LoadedModule>(loadedBy + L"\\" + c.moduleName);
        m = &loaded_->exports();
    }
    ASSERT_NE(m->startActive, nullptr);
    // The module's path in the form it was loaded by: Windows keeps a prefix
    // \\?\ in it, Wine leaves it out. The companion's path is made from it.
    const std::wstring reported = loadedPath();
    ASSERT_EQ(asLoadedBy(reported), withoutVerbatimPrefix(loadedBy) + L"\\" + c.moduleName);
    const std::wstring reportedDirectory = reported.substr(0, reported.find_last_of(L'\\'));

    switch (c.change) {
    case Change::None:
    case Change::LoadedByShortName:
        break;
    case Change::RenameDirectory:
        ASSERT_TRUE(MoveFileW(c.directory.c_str(), (c.directory + L" (renamed)").c_str())) << GetLastError();
        break;
    case Change::RenameParent:
        ASSERT_TRUE(MoveFileW(parentOf(c.directory).c_str(), (parentOf(c.directory) + L" (renamed)").c_str()))
            << GetLastError();
        break;
    case Change::ShortNameTaken:
        if (!createLiteralDirectory(parentOf(c.directory), lastName(reportedDirectory))) {
            // NTFS takes a name that is another's 8.3 name for that one, as Wine's file functions do.
            if (GetLastError() == ERROR_ALREADY_EXISTS) GTEST_SKIP() << "no directory can take the 8.3 name here";
            FAIL() << GetLastError();
        }
        break;
    }
    if (c.change != Change::None) placeDecoysOfAChange(c, reportedDirectory);

    ASSERT_EQ(m->initialize(nullptr, nullptr), 0);  // a start, failed or not, leaves its code alone
    CompanionReport report(c.name + (active ? "-active" : "-passive"));
    MessageBoxWatcher watcher;
    const PlugInStartInfo info = startInfo(10, 1, 2, 3, 0xAB, 12);
    PlacedRecord<PlugInStartInfo> record(c.record, info);
    DebugOutput output;
    {
        OemFileApis fileApis(c.oemFileApis);
        EXPECT_EQ(active ? m->startActive(record.get()) : m->startPassive(record.get()), 1);
    }
    // What the start did is in its trace when it returns.
    const std::string exportName = active ? "PlugInStartActive" : "PlugInStartPassive";
    const std::vector<std::string> outcome = output.linesStarting("Osvardi: " + exportName + ": companion ");
    EXPECT_EQ(m->getLastError(), 4);

    const std::string numbers = active ? " ab 12 0" : " ab 12";
    if (c.error == 0) {
        ASSERT_EQ(outcome.size(), 1u) << ::testing::PrintToString(output.lines());
        EXPECT_NE(outcome[0].find("\" started: process "), std::string::npos) << outcome[0];
        ASSERT_TRUE(report.waitForLine("ready")) << "the companion beside the module did not run";
        // Read wide, the command line is exact: its first item is the companion's
        // own path (which Wine gives in its long form).
        const std::wstring companionPath = reportedDirectory + L"\\" + widen(companion);
        EXPECT_EQ(report.value("own-path-utf8"), utf8(longPathOf(companionPath)));
        EXPECT_EQ(report.value("command-line-utf8"), "\"" + utf8(companionPath) + "\"" + numbers);
        // Read through the 8-bit API, the same bytes as ever wherever the ANSI code page writes the path.
        if (ansiWrites(companionPath)) {
            EXPECT_EQ(report.value("command-line"), "\"" + narrow(companionPath) + "\"" + numbers);
        }
    } else {
        EXPECT_TRUE(outcome.empty() || outcome[0].find("\" started: ") == std::string::npos) << outcome[0];
        const std::string refusal = "Osvardi: " + exportName + ": no companion path beside the module: error " +
                                    std::to_string(c.error);
        const std::string notStarted = "\" not started: error " + std::to_string(c.error);
        bool refused = false;
        for (const std::string& line : output.lines()) {
            refused = refused || line.rfind(refusal, 0) == 0 || line.find(notStarted) != std::string::npos ||
                      (c.error == ERROR_INVALID_PARAMETER && line.find(" not readable: nothing written or launched") !=
                                                                 std::string::npos);
        }
        EXPECT_TRUE(refused) << ::testing::PrintToString(output.lines());
        EXPECT_EQ(runningChildCompanions(), 0) << "launched: " << report.value("command-line");
    }
    const bool recordRead = c.record != Placement::Null && c.record != Placement::NoAccessPage &&
                            c.record != Placement::LastByteOnNoAccessPage;
    EXPECT_EQ(readHostIp().data, recordRead ? std::string("10.1.2.3") + '\0' : std::string());

    const std::vector<SeenBox> boxes = watcher.boxes();
    if (active || c.error == 0) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error Code is " + std::to_string(c.error) + "!");
        // The module file's name without its extension, however long its path.
        EXPECT_EQ(boxes[0].caption, narrow(c.moduleName.substr(0, c.moduleName.find(L'.'))));
        EXPECT_TRUE(boxes[0].exclamationIcon);
        EXPECT_EQ(boxes[0].buttons, 1);
    }
    loaded_.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchPath, ::testing::Combine(::testing::ValuesIn(casesForThisCodePage()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_Active" : "_Passive");
                         });

// The module's path answered in Windows' \\?\ form (kVerbatimCases).
std::wstring g_answeredPath;
DWORD WINAPI answerVerbatimPath(HMODULE, LPWSTR path, DWORD size) {
    if (g_answeredPath.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wcscpy(path, g_answeredPath.c_str());
    return static_cast<DWORD>(g_answeredPath.size());
}

class VerbatimModulePath : public CompanionTest, public ::testing::WithParamInterface<VerbatimCase> {};

TEST_P(VerbatimModulePath, NamesTheCompanionInTheSameForm) {
    const VerbatimCase& c = GetParam();
    g_answeredPath = L"\\\\?\\" + widen(binDirectory()) + c.inner + L"Osvardi.dll";
    ImportReplacement path(loaded_->handle(), "GetModuleFileNameW", reinterpret_cast<void*>(answerVerbatimPath));
    CompanionReport report(std::string("verbatim-") + c.name);
    MessageBoxWatcher watcher;
    DebugOutput output;
    const PlugInStartInfo info = startInfo(10, 1, 2, 3, 0xAB, 12);
    ASSERT_EQ(module().startPassive(&info), 1);
    if (c.error == 0) {
        ASSERT_TRUE(report.waitForLine("ready")) << ::testing::PrintToString(output.lines());
        const std::wstring companionPath = L"\\\\?\\" + widen(binDirectory()) + widen(PLUGIN_CLIENT_COMPANION);
        EXPECT_EQ(report.value("command-line-utf8"), "\"" + utf8(companionPath) + "\" ab 12");
        EXPECT_EQ(report.value("own-path-utf8"), utf8(longPathOf(withoutVerbatimPrefix(companionPath))));
        EXPECT_TRUE(watcher.boxes().empty());
    } else {
        EXPECT_EQ(runningChildCompanions(), 0);
        const std::vector<SeenBox> boxes = watcher.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error Code is " + std::to_string(c.error) + "!");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, VerbatimModulePath,
                         ::testing::ValuesIn(kVerbatimCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
