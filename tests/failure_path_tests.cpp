// Failures of the platform's calls that a host or a companion can see, each
// provoked through the built module without changing it: a fake in place of one
// of its imports, a host that has used every thread slot. Each test shows the
// export's result, the error code the module keeps, what was or was not
// launched or posted, and the trace line.
#include "cases/failure_path_cases.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class FailurePath : public CompanionTest {
protected:
    void SetUp() override {
        CompanionTest::SetUp();
        freshLoad();
    }
    // A load with the trace on, in which a refused registration has left a code
    // behind; no start or stop touches it.
    void freshLoad() {
        reloadWithTrace();
        ASSERT_EQ(module().initialize(nullptr, nullptr), 0);
        ASSERT_EQ(module().getLastError(), static_cast<int32_t>(PlugInErrorParameter));
    }
    void expectLastErrorKept() { EXPECT_EQ(module().getLastError(), static_cast<int32_t>(PlugInErrorParameter)); }
    static std::string companionPath(const char* companion) { return binDirectory() + companion; }
};

// ---- the start ----

// A process creation that fails with the code the test chose.
DWORD g_creationError;
BOOL WINAPI creationFails(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                          LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    SetLastError(g_creationError);
    return FALSE;
}

// What the registry answers when the user may open the key but not write it.
LONG WINAPI setValueWithoutTheRight(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD) { return ERROR_ACCESS_DENIED; }

TEST_F(FailurePath, HostAddressNotWrittenStillLaunchesTheCompanion) {
    ImportReplacement denied(loaded_->handle(), "RegSetValueExA", reinterpret_cast<void*>(setValueWithoutTheRight));
    CompanionReport report("host-address-not-written");
    DebugOutput output;
    const PlugInStartInfo info = startInfo(192, 0, 2, 10, 1, 2);
    ASSERT_EQ(module().startActive(&info), 1);
    EXPECT_EQ(runningChildCompanions(), 1);
    EXPECT_TRUE(report.waitForLine("ready"));
    EXPECT_TRUE(output.has("Osvardi: PlugInStartActive: HostIP not written: error 5 (access was denied)"));
    EXPECT_TRUE(settingsKeyExists());
    EXPECT_FALSE(readHostIp().present);
    expectLastErrorKept();
}

// What the module hands the registry, recorded and then done as asked.
struct OpenKeyCall {
    HKEY root;
    std::string subKey;
    DWORD options;
    REGSAM access;
};
std::vector<OpenKeyCall> g_openKeyCalls;
LONG WINAPI recordOpenKey(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY opened) {
    g_openKeyCalls.push_back({root, subKey != nullptr ? subKey : "", options, access});
    return RegOpenKeyExA(root, subKey, options, access, opened);
}
struct SetValueCall {
    std::string name;
    DWORD reserved;
    DWORD type;
    std::string data;  // all cbData bytes
};
std::vector<SetValueCall> g_setValueCalls;
LONG WINAPI recordSetValue(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    g_setValueCalls.push_back(
        {name != nullptr ? name : "", reserved, type, std::string(reinterpret_cast<const char*>(data), size)});
    return RegSetValueExA(key, name, reserved, type, data, size);
}

// The calls that write HostIP, against Windows' documented rules, which Wine
// does not hold its callers to: RegOpenKeyExA's options are 0 (or
// REG_OPTION_OPEN_LINK), RegSetValueExA's reserved argument is 0, and a REG_SZ
// value's size is the caller's part, terminating zero included (Wine's
// registry adds a zero that the size left out, so the value as stored cannot
// show it).
TEST_F(FailurePath, HostAddressIsWrittenByTheDocumentedCalls) {
    ImportReplacement opening(loaded_->handle(), "RegOpenKeyExA", reinterpret_cast<void*>(recordOpenKey));
    ImportReplacement setting(loaded_->handle(), "RegSetValueExA", reinterpret_cast<void*>(recordSetValue));
    for (const HostAddressCase& row : kHostAddressCases) {
        SCOPED_TRACE(row.text);
        g_openKeyCalls.clear();
        g_setValueCalls.clear();
        CompanionReport report(std::string("host-address-calls-") + row.text);
        const PlugInStartInfo info = startInfo(row.bytes[0], row.bytes[1], row.bytes[2], row.bytes[3], 1, 1);
        ASSERT_EQ(module().startActive(&info), 1);
        EXPECT_TRUE(report.waitForLine("ready"));
        ASSERT_EQ(g_openKeyCalls.size(), 1u);
        EXPECT_EQ(g_openKeyCalls[0].root, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(g_openKeyCalls[0].subKey, PLUGIN_SETTINGS_KEY);
        EXPECT_EQ(g_openKeyCalls[0].options, 0u);
        EXPECT_EQ(g_openKeyCalls[0].access & KEY_SET_VALUE, static_cast<REGSAM>(KEY_SET_VALUE));
        ASSERT_EQ(g_setValueCalls.size(), 1u);
        EXPECT_EQ(g_setValueCalls[0].name, PLUGIN_HOST_ADDRESS_VALUE);
        EXPECT_EQ(g_setValueCalls[0].reserved, 0u);
        EXPECT_EQ(g_setValueCalls[0].type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(g_setValueCalls[0].data, std::string(row.text) + '\0');
    }
    expectLastErrorKept();
}

// What the module hands the process creation, recorded and then done as asked.
struct CreationCall {
    bool applicationName;
    bool attributes;  // either security description
    BOOL inheritHandles;
    DWORD flags;
    bool environment;
    bool currentDirectory;
    STARTUPINFOW startup;
};
std::vector<CreationCall> g_creationCalls;
BOOL WINAPI recordCreation(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                           LPSECURITY_ATTRIBUTES thread, BOOL inheritHandles, DWORD flags, LPVOID environment,
                           LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
    g_creationCalls.push_back({application != nullptr, process != nullptr || thread != nullptr, inheritHandles, flags,
                               environment != nullptr, currentDirectory != nullptr, *startup});
    return CreateProcessW(application, commandLine, process, thread, inheritHandles, flags, environment,
                          currentDirectory, startup, created);
}

// The companion is created as Windows documents the call for a program that
// gets the host's environment, current directory and inheritable handles: the
// start-up description's size is its own (Wine reads the description whatever
// its size says), and nothing else is asked of the start.
TEST_F(FailurePath, CompanionIsCreatedByTheDocumentedCall) {
    ImportReplacement creation(loaded_->handle(), "CreateProcessW", reinterpret_cast<void*>(recordCreation));
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "passive");
        g_creationCalls.clear();
        CompanionReport report(active ? "creation-active" : "creation-passive");
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        ASSERT_EQ(active ? module().startActive(&info) : module().startPassive(&info), 1);
        EXPECT_TRUE(report.waitForLine("ready"));
        ASSERT_EQ(g_creationCalls.size(), 1u);
        const CreationCall& call = g_creationCalls[0];
        EXPECT_FALSE(call.applicationName);  // the quoted path on the command line names the program
        EXPECT_FALSE(call.attributes);
        EXPECT_EQ(call.inheritHandles, TRUE);
        EXPECT_EQ(call.flags, 0u);
        EXPECT_FALSE(call.environment);
        EXPECT_FALSE(call.currentDirectory);
        STARTUPINFOW expected = {};
        expected.cb = sizeof expected;
        EXPECT_EQ(memcmp(&call.startup, &expected, sizeof expected), 0) << "cb " << call.startup.cb;
    }
    expectLastErrorKept();
}

// The module's path as the platform gives it (the answers of kPathCases).
PathAnswer g_firstAnswer;
PathAnswer g_longAnswer;

DWORD WINAPI answerModulePath(HMODULE module, LPWSTR path, DWORD size) {
    const PathAnswer& answer = size <= MAX_PATH ? g_firstAnswer : g_longAnswer;
    if (answer.length == OSVARDI_REAL_MODULE_PATH) return GetModuleFileNameW(module, path, size);
    if (answer.length != 0) {
        GetModuleFileNameW(module, path, size);
        path[size - 1] = L'\0';
    }
    SetLastError(answer.error);
    return answer.length;
}

LPVOID WINAPI noRoomToBeHad(LPVOID, SIZE_T, DWORD, DWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// The passive start shows the code in its box, which is captioned with the
// module's name, read from the same path: with no path, no caption. A fresh
// load for each row, since a load reads its name once.
TEST_F(FailurePath, ModulePathNotHadLaunchesNothingAndShowsTheCode) {
    for (const PathCase& row : kPathCases) {
        SCOPED_TRACE(row.name);
        freshLoad();
        g_firstAnswer = row.first;
        g_longAnswer = row.longer;
        ImportReplacement path(loaded_->handle(), "GetModuleFileNameW", reinterpret_cast<void*>(answerModulePath));
        std::unique_ptr<ImportReplacement> room;
        if (row.roomFails) {
            room = std::make_unique<ImportReplacement>(loaded_->handle(), "VirtualAlloc",
                                                       reinterpret_cast<void*>(noRoomToBeHad));
        }
        DebugOutput output;
        const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
        EXPECT_EQ(runningChildCompanions(), 0);
        EXPECT_TRUE(output.has(std::string("Osvardi: PlugInStartPassive: no companion path beside the module: ") +
                               row.error))
            << ::testing::PrintToString(output.lines());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error Code is " + std::to_string(row.code) + "!");
        EXPECT_EQ(boxes[0].caption, "");
        expectLastErrorKept();
    }
}

// The addresses the module hands VirtualFree, recorded and then freed as asked.
std::vector<void*> g_roomsFreed;
BOOL WINAPI recordFree(LPVOID address, SIZE_T size, DWORD type) {
    g_roomsFreed.push_back(address);
    return VirtualFree(address, size, type);
}

// A module path shorter than MAX_PATH, the longest of them included, is read
// into the module's own frame: it needs no room beyond it, a start succeeds
// even when none can be had, and none is given back (Windows documents a
// release's address as the base VirtualAlloc returned, never null).
TEST_F(FailurePath, ShortModulePathNeedsNoRoomOfItsOwn) {
    const std::string directory = "D:\\" + std::string(120, 'r') + "\\" + std::string(123, 'r');
    ASSERT_EQ(directory.size() + strlen("\\Osvardi.dll"), static_cast<size_t>(MAX_PATH - 1));
    const Exports& m = loadCopy(directory, "Osvardi.dll", {PLUGIN_SERVER_COMPANION});
    ImportReplacement room(loaded_->handle(), "VirtualAlloc", reinterpret_cast<void*>(noRoomToBeHad));
    ImportReplacement freeing(loaded_->handle(), "VirtualFree", reinterpret_cast<void*>(recordFree));
    g_roomsFreed.clear();
    CompanionReport report("no-room-needed");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(m.startActive(&info), 1);
    EXPECT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(runningChildCompanions(), 1);
    EXPECT_TRUE(g_roomsFreed.empty()) << "first address given back: " << g_roomsFreed.front();
}

// The room that a long module path is read into, as the platform gave it.
std::vector<void*> g_roomsGiven;
LPVOID WINAPI recordRoom(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
    void* room = VirtualAlloc(address, size, type, protection);
    g_roomsGiven.push_back(room);
    return room;
}

// A module path longer than MAX_PATH is read into room of its own, which is
// given back whole once the path has been looked at.
TEST_F(FailurePath, LongModulePathsRoomIsGivenBack) {
    const std::string directory = "D:\\" + std::string(150, 'g') + "\\" + std::string(150, 'g');
    const Exports& m = loadCopy(directory, "Osvardi.dll", {PLUGIN_SERVER_COMPANION});
    ImportReplacement room(loaded_->handle(), "VirtualAlloc", reinterpret_cast<void*>(recordRoom));
    g_roomsGiven.clear();
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(m.startActive(&info), 1);  // its companion's path cannot fit: nothing runs
    EXPECT_EQ(runningChildCompanions(), 0);
    ASSERT_EQ(g_roomsGiven.size(), 1u);
    ASSERT_NE(g_roomsGiven[0], nullptr);
    MEMORY_BASIC_INFORMATION region;
    ASSERT_EQ(VirtualQuery(g_roomsGiven[0], &region, sizeof region), sizeof region);
    EXPECT_EQ(region.State, static_cast<DWORD>(MEM_FREE));
}

// The longest path the platform can report: 32767 units and the zero, on a
// share, whose name ends in "Longest.dll". Linux cannot hold such a path, so
// the platform's answer is made up.
DWORD WINAPI answerTheLongestPath(HMODULE, LPWSTR path, DWORD size) {
    if (size <= MAX_PATH) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    const std::wstring name = L"\\Longest.dll";
    std::wstring longest = L"\\\\server\\share";
    while (longest.size() + name.size() < 32767) longest += longest.size() % 200 == 0 ? L'\\' : L'd';
    longest += name;
    if (longest.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wmemcpy(path, longest.c_str(), longest.size() + 1);
    return static_cast<DWORD>(longest.size());
}

// A module path of the longest length still names the box's caption, though
// its companion's path cannot fit.
TEST_F(FailurePath, LongestModulePathStillCaptionsTheBox) {
    ImportReplacement path(loaded_->handle(), "GetModuleFileNameW", reinterpret_cast<void*>(answerTheLongestPath));
    const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
    EXPECT_EQ(runningChildCompanions(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error Code is 206!");
    EXPECT_EQ(boxes[0].caption, "Longest");
    expectLastErrorKept();
}

// A module file of the longest name, 255 characters, and no extension (a host
// loads such a file through its name and a final dot).
const std::wstring kLongestBareName(255, L'c');
DWORD WINAPI answerTheLongestBareName(HMODULE, LPWSTR path, DWORD size) {
    const std::wstring answer = L"D:\\Paths\\" + kLongestBareName;
    if (answer.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wmemcpy(path, answer.c_str(), answer.size() + 1);
    return static_cast<DWORD>(answer.size());
}

// The caption holds the longest file name whole.
TEST_F(FailurePath, LongestBareModuleNameCaptionsTheBoxWhole) {
    ImportReplacement path(loaded_->handle(), "GetModuleFileNameW", reinterpret_cast<void*>(answerTheLongestBareName));
    const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
    EXPECT_EQ(runningChildCompanions(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, narrow(kLongestBareName));
    expectLastErrorKept();
}

// What a conversion answers for bytes it cannot read in the code page.
int WINAPI noConversion(UINT, DWORD, LPCSTR, int, LPWSTR, int) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
}

// The box's text goes through a conversion: when it is refused, the box is
// shown all the same, with no text.
TEST_F(FailurePath, TextThatCannotBeConvertedLeavesTheBoxEmpty) {
    g_creationError = ERROR_FILE_NOT_FOUND;
    ImportReplacement creation(loaded_->handle(), "CreateProcessW", reinterpret_cast<void*>(creationFails));
    ImportReplacement conversion(loaded_->handle(), "MultiByteToWideChar", reinterpret_cast<void*>(noConversion));
    DebugOutput output;
    const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
    EXPECT_EQ(runningChildCompanions(), 0);
    EXPECT_TRUE(output.has("Osvardi: PlugInStartPassive: message box \"Error Code is 2!\""));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "");
    EXPECT_EQ(boxes[0].caption, "Osvardi");
    expectLastErrorKept();
}

// What the module hands a conversion to UTF-16, recorded and then done as asked.
struct ConversionCall {
    DWORD flags;
    std::string source;  // up to its zero
    int sourceLength;
};
std::vector<ConversionCall> g_conversionCalls;
int WINAPI recordConversion(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR out, int capacity) {
    const std::string text = sourceLength >= 0 ? std::string(source, sourceLength) : std::string(source);
    g_conversionCalls.push_back({flags, text.c_str(), sourceLength});
    return MultiByteToWideChar(codePage, flags, source, sourceLength, out, capacity);
}

// The box's text is converted as Windows documents the call for every ANSI
// code page, UTF-8 included: flags 0 or MB_ERR_INVALID_CHARS (UTF-8 refuses
// MB_PRECOMPOSED and the other flags with ERROR_INVALID_FLAGS, where Wine
// converts), and a length that is the text's own or -1 for one that ends in a
// zero (Wine reads any negative length as -1).
TEST_F(FailurePath, BoxTextIsConvertedByTheDocumentedCall) {
    g_creationError = ERROR_FILE_NOT_FOUND;
    ImportReplacement creation(loaded_->handle(), "CreateProcessW", reinterpret_cast<void*>(creationFails));
    ImportReplacement conversion(loaded_->handle(), "MultiByteToWideChar", reinterpret_cast<void*>(recordConversion));
    g_conversionCalls.clear();
    const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
    ASSERT_EQ(boxes.size(), 1u);
    const std::string text = "Error Code is 2!";
    EXPECT_EQ(boxes[0].text, text);
    std::vector<ConversionCall> ofTheText;
    for (const ConversionCall& call : g_conversionCalls) {
        if (call.source == text) ofTheText.push_back(call);
    }
    ASSERT_EQ(ofTheText.size(), 1u);
    EXPECT_EQ(ofTheText[0].flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS), 0u);
    const int length = ofTheText[0].sourceLength;
    EXPECT_TRUE(length == -1 || length == static_cast<int>(text.size()) || length == static_cast<int>(text.size()) + 1)
        << "length " << length;
    expectLastErrorKept();
}

// What the platform answers when it cannot tell a file's identity.
BOOL WINAPI identityNotHad(HANDLE, LPBY_HANDLE_FILE_INFORMATION) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The arguments of each open the module asks of the platform, then the open itself.
struct OpenCall {
    std::wstring name;
    DWORD access;
    DWORD sharing;
    bool attributes;
    DWORD disposition;
    DWORD flags;
    bool model;
};
std::vector<OpenCall> g_openCalls;
HANDLE WINAPI recordOpen(LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES attributes,
                         DWORD disposition, DWORD flags, HANDLE model) {
    g_openCalls.push_back({name, access, sharing, attributes != nullptr, disposition, flags, model != nullptr});
    return CreateFileW(name, access, sharing, attributes, disposition, flags, model);
}

// Each start opens the directory its path names as Windows documents the open
// of a directory whose identity alone is asked (backup semantics, which Wine
// does not need, and its attributes alone), and shares it every way, so that no
// other process is kept from reading, writing, renaming or deleting it meanwhile
// (Wine does not weigh the sharing of an open that reads no data).
TEST_F(FailurePath, DirectoryIsOpenedForItsIdentityAloneAndSharedEveryWay) {
    ImportReplacement opening(loaded_->handle(), "CreateFileW", reinterpret_cast<void*>(recordOpen));
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "passive");
        g_openCalls.clear();
        CompanionReport report(active ? "open-active" : "open-passive");
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        ASSERT_EQ(active ? module().startActive(&info) : module().startPassive(&info), 1);
        EXPECT_TRUE(report.waitForLine("ready"));
        ASSERT_EQ(g_openCalls.size(), 1u);
        const OpenCall& call = g_openCalls[0];
        EXPECT_EQ(call.name, widen(binDirectory()));
        EXPECT_EQ(call.access, static_cast<DWORD>(FILE_READ_ATTRIBUTES));
        EXPECT_EQ(call.sharing, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
        EXPECT_FALSE(call.attributes);
        EXPECT_EQ(call.disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(call.flags, static_cast<DWORD>(FILE_FLAG_BACKUP_SEMANTICS));
        EXPECT_FALSE(call.model);
    }
    expectLastErrorKept();
}

// What the platform answers when another process holds a file it may not share.
HANDLE WINAPI openRefused(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

// A directory that cannot be opened at the start launches nothing, and the
// trace names the open's own error, not one of a look at no handle.
TEST_F(FailurePath, DirectoryThatCannotBeOpenedLaunchesNothing) {
    ImportReplacement opening(loaded_->handle(), "CreateFileW", reinterpret_cast<void*>(openRefused));
    DebugOutput output;
    const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
    EXPECT_EQ(runningChildCompanions(), 0);
    EXPECT_TRUE(output.has("Osvardi: \"" + binDirectory() +
                           "\" is not the directory the module was loaded from: error 32"))
        << ::testing::PrintToString(output.lines());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error Code is 1006!");
    expectLastErrorKept();
}

// The module's unload and load again in place, as the loader calls its entry
// point, so that a replaced import is in place while the load runs. The trace
// is on for the load, as the fixture's own loads have it.
void attachAgain(HMODULE module) {
    ScopedEnvironment trace("OSVARDI_TRACE", "1");
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const uint8_t*>(module) + dos->e_lfanew);
    const auto entryPoint = reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(
        reinterpret_cast<uint8_t*>(module) + nt->OptionalHeader.AddressOfEntryPoint);
    ASSERT_TRUE(entryPoint(module, DLL_PROCESS_DETACH, nullptr));
    ASSERT_TRUE(entryPoint(module, DLL_PROCESS_ATTACH, nullptr));
}

// A directory that could not be opened as the module was loaded: every start
// refuses with the open's own code and names it, not one of a look at no handle.
TEST_F(FailurePath, DirectoryThatCouldNotBeOpenedAtTheLoadLaunchesNothing) {
    {
        ImportReplacement opening(loaded_->handle(), "CreateFileW", reinterpret_cast<void*>(openRefused));
        attachAgain(loaded_->handle());
    }
    for (int start = 0; start < 2; ++start) {
        DebugOutput output;
        const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
        EXPECT_EQ(runningChildCompanions(), 0);
        EXPECT_TRUE(output.has("Osvardi: the identity of the module's directory is not known: error 32"))
            << ::testing::PrintToString(output.lines());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error Code is 32!");
    }
    expectLastErrorKept();
}

// Without the identity of the directory the module was loaded from, or of the
// one its path names now, no start can tell that they are one: nothing runs.
TEST_F(FailurePath, DirectoryWhoseIdentityIsNotHadLaunchesNothing) {
    {
        ImportReplacement identity(loaded_->handle(), "GetFileInformationByHandle", reinterpret_cast<void*>(identityNotHad));
        DebugOutput output;
        const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
        EXPECT_EQ(runningChildCompanions(), 0);
        EXPECT_TRUE(output.has("Osvardi: the identity of the module's directory is not known: error 5 (access was denied)"))
            << ::testing::PrintToString(output.lines());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error Code is 5!");
    }
    {
        CompanionReport report("identity-known");
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        ASSERT_EQ(module().startActive(&info), 1);
        EXPECT_TRUE(report.waitForLine("ready")) << "asked again, the identity is had";
        endChildProcesses();
    }
    {
        ImportReplacement identity(loaded_->handle(), "GetFileInformationByHandle", reinterpret_cast<void*>(identityNotHad));
        DebugOutput output;
        const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
        EXPECT_EQ(runningChildCompanions(), 0);
        EXPECT_TRUE(output.has("Osvardi: \"" + binDirectory() +
                               "\" is not the directory the module was loaded from: error 5 (access was denied)"))
            << ::testing::PrintToString(output.lines());
        EXPECT_TRUE(output.has("Osvardi: PlugInStartPassive: no companion path beside the module: error 1006 "
                               "(the module's directory is not the one it was loaded from)"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error Code is 1006!");
    }
    expectLastErrorKept();
}

// The platform's answer for each file asked of it, one part of the identity
// changed from the second question on (kIdentityParts).
IdentityPart g_changedPart;
int g_identityQuestions;
BOOL WINAPI identityWithOnePartChanged(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (!GetFileInformationByHandle(file, information)) return FALSE;
    if (++g_identityQuestions >= 2) changeIdentityPart(information, g_changedPart);
    return TRUE;
}

// The identity is the volume's serial number and both halves of the file index:
// a directory that differs in any one of them is another directory (a drive
// letter mapped to another volume since the load, a directory made again).
TEST_F(FailurePath, DirectoryThatDiffersInOnePartOfItsIdentityLaunchesNothing) {
    for (const IdentityPartCase& c : kIdentityParts) {
        SCOPED_TRACE(c.name);
        freshLoad();
        g_changedPart = c.part;
        g_identityQuestions = 0;
        ImportReplacement identity(loaded_->handle(), "GetFileInformationByHandle",
                                   reinterpret_cast<void*>(identityWithOnePartChanged));
        DebugOutput output;
        const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
        EXPECT_EQ(runningChildCompanions(), 0);
        EXPECT_EQ(g_identityQuestions, 2);
        EXPECT_TRUE(output.has("Osvardi: \"" + binDirectory() +
                               "\" is not the directory the module was loaded from: error 1006 "
                               "(the module's directory is not the one it was loaded from)"))
            << ::testing::PrintToString(output.lines());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error Code is 1006!");
        endChildProcesses();
    }
}

// The box's caption is the module's name, read when the first box is shown and
// kept for the load: a later box has it even when the path can no longer be had.
TEST_F(FailurePath, BoxCaptionIsReadOnceALoad) {
    g_creationError = ERROR_FILE_NOT_FOUND;
    g_firstAnswer = {0, ERROR_SUCCESS};
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    MessageBoxWatcher watcher;
    {
        ImportReplacement creation(loaded_->handle(), "CreateProcessW", reinterpret_cast<void*>(creationFails));
        ASSERT_EQ(module().startPassive(&info), 1);
    }
    {
        ImportReplacement path(loaded_->handle(), "GetModuleFileNameW", reinterpret_cast<void*>(answerModulePath));
        ASSERT_EQ(module().startPassive(&info), 1);
    }
    const std::vector<SeenBox> boxes = watcher.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Error Code is 2!");
    EXPECT_EQ(boxes[1].text, "Error Code is 6!");
    EXPECT_EQ(boxes[0].caption, "Osvardi");
    EXPECT_EQ(boxes[1].caption, "Osvardi");
    EXPECT_EQ(runningChildCompanions(), 0);
}

// A record beyond the highest address the process can use: the platform
// cannot even say what lies there, and the record counts as unreadable.
TEST_F(FailurePath, RecordBeyondTheProcessesAddressesIsRefused) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    void* beyond = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress) + 1);
    TestWindow window;
    DebugOutput output;
    EXPECT_EQ(module().initialize(window.get(), static_cast<PlugInInfo*>(beyond)), 0);
    EXPECT_EQ(module().getLastError(), static_cast<int32_t>(PlugInErrorParameter));
    EXPECT_EQ(module().startActive(static_cast<const PlugInStartInfo*>(beyond)), 1);
    EXPECT_EQ(runningChildCompanions(), 0);
    EXPECT_FALSE(readHostIp().present);
    EXPECT_TRUE(output.has("Osvardi: PlugInInitialize: window " + hexAddress(window.get()) + ", record " +
                           hexAddress(beyond) + " (not readable)"));
    EXPECT_TRUE(output.has("Osvardi: PlugInStartActive: record " + hexAddress(beyond) + " (not readable)"));
    EXPECT_TRUE(output.has("Osvardi: PlugInStartActive: record " + hexAddress(beyond) +
                           " not readable: nothing written or launched"));
}

// What Windows may answer for reserved pages: their protection is undefined
// there (here read-write, as such a region is often asked for); only the
// state says that they hold nothing. Wine answers 0 for it.
SIZE_T WINAPI reservedPagesThatSayReadWrite(LPCVOID address, PMEMORY_BASIC_INFORMATION region, SIZE_T size) {
    const SIZE_T answer = VirtualQuery(address, region, size);
    if (answer == sizeof *region) {
        region->State = MEM_RESERVE;
        region->Protect = PAGE_READWRITE;
    }
    return answer;
}

// Records on pages that are only reserved are not there, whatever protection
// the platform reports for them: refused, nothing written or launched.
TEST_F(FailurePath, RecordOnReservedPagesIsRefusedWhateverTheirProtectionReads) {
    ImportReplacement query(loaded_->handle(), "VirtualQuery", reinterpret_cast<void*>(reservedPagesThatSayReadWrite));
    TestWindow window;
    PlugInInfo record = {};
    record.recordSize = sizeof record;
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    EXPECT_EQ(module().initialize(window.get(), &record), 0);
    EXPECT_EQ(module().getLastError(), static_cast<int32_t>(PlugInErrorParameter));
    EXPECT_EQ(module().startActive(&info), 1);
    EXPECT_EQ(runningChildCompanions(), 0);
    EXPECT_FALSE(readHostIp().present);
}

// ---- the stop ----

// What the platform answers for a window that is gone by the time it is asked.
DWORD WINAPI ownerOfAWindowThatWentAway(HWND, LPDWORD) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

TEST_F(FailurePath, WindowsWhoseOwnerCannotBeReadGetNoRequest) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    CompanionReport report("owner-not-read");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    const std::string process = std::to_string(report.processId());
    ImportReplacement owner(loaded_->handle(), "GetWindowThreadProcessId",
                            reinterpret_cast<void*>(ownerOfAWindowThatWentAway));
    DebugOutput output;
    ASSERT_EQ(module().stopActive(), 0);
    const std::vector<std::string> lines = output.lines();
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "Osvardi: PlugInStopActive: no top-level window of process " + process +
                            ": asking the control window in the block");
    EXPECT_EQ(lines[2].rfind("Osvardi: PlugInStopActive: block names window 0x", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" of process 0, not of the companion"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "Osvardi: PlugInStopActive: 0 top-level windows of process " + process +
                            ", 0 stop requests posted");
    Sleep(300);
    EXPECT_EQ(report.stopRequests(), 0);
    EXPECT_TRUE(processRuns(report.processId()));
    expectLastErrorKept();
}

// A look that fails but still writes an owner: Windows names only the answer 0
// as the failure, so the owner written with it is no one's, even when it is
// the companion's.
DWORD g_ownerWrittenOnFailure;
DWORD WINAPI failedLookThatWritesAnOwner(HWND, LPDWORD process) {
    if (process != nullptr) *process = g_ownerWrittenOnFailure;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

TEST_F(FailurePath, OwnerWrittenByAFailedLookIsNotTrusted) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    CompanionReport report("owner-written-on-failure");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    const std::string process = std::to_string(report.processId());
    g_ownerWrittenOnFailure = report.processId();
    ImportReplacement owner(loaded_->handle(), "GetWindowThreadProcessId",
                            reinterpret_cast<void*>(failedLookThatWritesAnOwner));
    DebugOutput output;
    ASSERT_EQ(module().stopActive(), 0);
    EXPECT_TRUE(output.has("Osvardi: PlugInStopActive: 0 top-level windows of process " + process +
                           ", 0 stop requests posted"))
        << ::testing::PrintToString(output.lines());
    expectLastErrorKept();
}

// How the stop opens the companion's block, recorded and then done as asked.
struct OpenMappingCall {
    DWORD access;
    BOOL inherit;
    std::string name;
};
std::vector<OpenMappingCall> g_openMappingCalls;
HANDLE WINAPI recordOpenMapping(DWORD access, BOOL inherit, LPCSTR name) {
    g_openMappingCalls.push_back({access, inherit, name != nullptr ? name : ""});
    return OpenFileMappingA(access, inherit, name);
}

struct MapViewCall {
    DWORD offsetHigh;
    DWORD offsetLow;
    SIZE_T bytes;
    void* view;
};
std::vector<MapViewCall> g_mapViewCalls;
LPVOID WINAPI recordMapView(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    void* view = MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
    g_mapViewCalls.push_back({offsetHigh, offsetLow, bytes, view});
    return view;
}

// The stop's handle to the block is the module's alone: not inheritable, so a
// process that another thread of the host starts meanwhile does not get it.
// And it maps the block's first 4 bytes, all that a companion must make:
// Windows documents every byte of a view as within the mapping's size, which
// Wine does not hold its callers to; each view is gone when the stop returns.
TEST_F(FailurePath, StopOpensTheBlockForItselfAloneAndMapsItsFourBytes) {
    // The companion keeps its block through the walk, so every window's open finds it.
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    CompanionReport report("block-opened");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    g_openMappingCalls.clear();
    g_mapViewCalls.clear();
    {
        ImportReplacement opening(loaded_->handle(), "OpenFileMappingA", reinterpret_cast<void*>(recordOpenMapping));
        ImportReplacement mapping(loaded_->handle(), "MapViewOfFile", reinterpret_cast<void*>(recordMapView));
        ASSERT_EQ(module().stopActive(), 0);
    }
    EXPECT_TRUE(waitUntil([&] { return report.stopRequests() >= 1; }, 5s));
    ASSERT_GE(g_openMappingCalls.size(), 1u);
    for (const OpenMappingCall& call : g_openMappingCalls) {
        EXPECT_EQ(call.inherit, FALSE);
        EXPECT_EQ(call.name, PLUGIN_SHARED_BLOCK_NAME);
    }
    ASSERT_EQ(g_mapViewCalls.size(), g_openMappingCalls.size());
    for (const MapViewCall& call : g_mapViewCalls) {
        EXPECT_EQ(call.offsetHigh, 0u);
        EXPECT_EQ(call.offsetLow, 0u);
        EXPECT_EQ(call.bytes, 4u);
        MEMORY_BASIC_INFORMATION region;
        ASSERT_NE(call.view, nullptr);
        ASSERT_EQ(VirtualQuery(call.view, &region, sizeof region), sizeof region);
        EXPECT_EQ(region.State, static_cast<DWORD>(MEM_FREE)) << "the view is still mapped";
    }
    expectLastErrorKept();
}

// The module's closes of a null handle, key or view. Windows raises an
// invalid-handle exception for such a close in a process under a debugger.
int g_nullCloses;
BOOL WINAPI recordCloseHandle(HANDLE handle) {
    g_nullCloses += handle == nullptr;
    return CloseHandle(handle);
}
LONG WINAPI recordCloseKey(HKEY key) {
    g_nullCloses += key == nullptr;
    return RegCloseKey(key);
}
BOOL WINAPI recordUnmapView(LPCVOID view) {
    g_nullCloses += view == nullptr;
    return UnmapViewOfFile(view);
}

// An owner that holds nothing closes nothing: through a session's starts and
// stops, the first start's empty companion slot among them.
TEST_F(FailurePath, OwnersThatHoldNothingCloseNothing) {
    g_nullCloses = 0;
    ImportReplacement handles(loaded_->handle(), "CloseHandle", reinterpret_cast<void*>(recordCloseHandle));
    ImportReplacement keys(loaded_->handle(), "RegCloseKey", reinterpret_cast<void*>(recordCloseKey));
    ImportReplacement views(loaded_->handle(), "UnmapViewOfFile", reinterpret_cast<void*>(recordUnmapView));
    CompanionReport report("null-closes");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    EXPECT_EQ(module().stopActive(), 0);
    EXPECT_EQ(module().stopPassive(), 1);
    EXPECT_EQ(g_nullCloses, 0);
}

// ---- the trace's words ----

TEST_F(FailurePath, TraceWordsNameTheCodeOfAFailedCall) {
    ImportReplacement creation(loaded_->handle(), "CreateProcessW", reinterpret_cast<void*>(creationFails));
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    for (const ErrorWords& row : kErrorWords) {
        SCOPED_TRACE(row.code);
        g_creationError = row.code;
        DebugOutput output;
        ASSERT_EQ(module().startActive(&info), 1);
        EXPECT_EQ(runningChildCompanions(), 0);
        EXPECT_EQ(output.linesStarting("Osvardi: PlugInStartActive: companion "),
                  std::vector<std::string>{"Osvardi: PlugInStartActive: companion \"" +
                                           companionPath(PLUGIN_SERVER_COMPANION) + "\" not started: error " +
                                           std::to_string(row.code) + row.words});
    }
    expectLastErrorKept();
}

// A box's answer as the test chose it, with no box shown.
int g_boxAnswer;
int WINAPI answerBox(HWND, LPCWSTR, LPCWSTR, UINT) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return g_boxAnswer;
}

// A box that was not shown (kBoxAnswers) is named so in the trace.
TEST_F(FailurePath, BoxThatWasNotShownIsTraced) {
    ImportReplacement creation(loaded_->handle(), "CreateProcessW", reinterpret_cast<void*>(creationFails));
    ImportReplacement box(loaded_->handle(), "MessageBoxW", reinterpret_cast<void*>(answerBox));
    g_creationError = ERROR_ACCESS_DENIED;
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    for (const BoxAnswer& row : kBoxAnswers) {
        SCOPED_TRACE(row.name);
        g_boxAnswer = row.answer;
        DebugOutput output;
        ASSERT_EQ(module().startPassive(&info), 1);
        EXPECT_TRUE(output.has("Osvardi: PlugInStartPassive: message box \"Error Code is 5!\""))
            << ::testing::PrintToString(output.lines());
        EXPECT_EQ(output.linesStarting("Osvardi: PlugInStartPassive: message box not shown"),
                  row.notShown ? std::vector<std::string>{"Osvardi: PlugInStartPassive: message box not shown: error 8 "
                                                          "(not enough memory)"}
                               : std::vector<std::string>{});
    }
    expectLastErrorKept();
}

// ---- the load ----

// Each call that asks the loader to leave the module out of thread starts and ends.
std::vector<HMODULE> g_threadCallsDisabled;
BOOL WINAPI recordThreadCallsDisabled(HMODULE module) {
    g_threadCallsDisabled.push_back(module);
    return DisableThreadLibraryCalls(module);
}

// The entry point has load and unload work only: the load asks, for its own
// image, not to be called for each thread the host starts and ends, which
// Windows would otherwise do under the loader lock.
TEST_F(FailurePath, LoadAsksNotToBeCalledForThreads) {
    g_threadCallsDisabled.clear();
    {
        ImportReplacement disabling(loaded_->handle(), "DisableThreadLibraryCalls",
                                    reinterpret_cast<void*>(recordThreadCallsDisabled));
        attachAgain(loaded_->handle());
    }
    EXPECT_EQ(g_threadCallsDisabled, std::vector<HMODULE>{loaded_->handle()});
}

// A thread slot as the platform may answer it: slot 0, which every test
// program's runtime holds already, so that slot is never given back for real.
DWORD WINAPI answerSlotZero() { return 0; }
std::vector<DWORD> g_slotsFreed;
BOOL WINAPI recordSlotFreed(DWORD slot) {
    g_slotsFreed.push_back(slot);
    return slot == 0 ? TRUE : TlsFree(slot);
}

// Any slot but TLS_OUT_OF_INDEXES is the load's, slot 0 as well, and its
// unload gives back whichever it got.
TEST_F(FailurePath, UnloadGivesBackSlotZeroToo) {
    g_slotsFreed.clear();
    {
        ImportReplacement freeing(loaded_->handle(), "TlsFree", reinterpret_cast<void*>(recordSlotFreed));
        {
            ImportReplacement slotZero(loaded_->handle(), "TlsAlloc", reinterpret_cast<void*>(answerSlotZero));
            attachAgain(loaded_->handle());  // the fixture's slot given back; slot 0 taken
        }
        attachAgain(loaded_->handle());  // slot 0 given back; a real slot taken again
    }
    ASSERT_EQ(g_slotsFreed.size(), 2u);
    EXPECT_NE(g_slotsFreed[0], 0u);
    EXPECT_EQ(g_slotsFreed[1], 0u);
}

// Every thread slot the process can still have, taken.
std::vector<DWORD> takeEveryThreadSlot() {
    std::vector<DWORD> slots;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) slots.push_back(slot);
    return slots;
}

size_t freeThreadSlots() {
    const std::vector<DWORD> slots = takeEveryThreadSlot();
    for (DWORD slot : slots) TlsFree(slot);
    return slots.size();
}

// A load takes one thread slot and its unload gives it back, so a host that
// loads and unloads the module again and again never runs out of them.
TEST(ThreadSlot, IsGivenBackAtUnload) {
    ASSERT_EQ(GetModuleHandleA("Osvardi.dll"), nullptr);
    const size_t before = freeThreadSlots();
    HMODULE loaded = LoadLibraryW(widen(modulePath()).c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(freeThreadSlots(), before - 1);
    FreeLibrary(loaded);
    EXPECT_EQ(GetModuleHandleA("Osvardi.dll"), nullptr);
    EXPECT_EQ(freeThreadSlots(), before);
}

// A host that holds every thread slot when it loads the module: the module's
// entry point refuses the load (the loader then answers ERROR_DLL_INIT_FAILED),
// before anything of it runs that could write a line, and leaves nothing loaded.
TEST(LoadWithoutAThreadSlot, IsRefusedAndLeavesNothingLoaded) {
    ScopedEnvironment trace("OSVARDI_TRACE", "1");
    ASSERT_EQ(GetModuleHandleA("Osvardi.dll"), nullptr);
    const std::vector<DWORD> slots = takeEveryThreadSlot();
    ASSERT_GT(slots.size(), 0u);
    DebugOutput output;
    SetLastError(ERROR_SUCCESS);
    HMODULE refused = LoadLibraryW(widen(modulePath()).c_str());
    const DWORD error = GetLastError();
    for (DWORD slot : slots) TlsFree(slot);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(GetModuleHandleA("Osvardi.dll"), nullptr);
    EXPECT_TRUE(output.linesStarting("Osvardi: ").empty());
    if (refused != nullptr) FreeLibrary(refused);

    // With a slot free again the same module loads.
    HMODULE loaded = LoadLibraryW(widen(modulePath()).c_str());
    EXPECT_NE(loaded, nullptr);
    if (loaded != nullptr) FreeLibrary(loaded);
}

}  // namespace
