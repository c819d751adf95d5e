// What the tests share: the built module loaded fresh for each test, the sample
// companions' reports, message-box watching, the settings key, and clean-up of
// every process a test started.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "import_replacement.h"
#include "osvardi/plugin.h"

namespace testing_support {

// The directory of the running test program, with its trailing backslash; the
// module, the companions and the samples are built into it.
std::string binDirectory();
std::string modulePath();
// A text of the ANSI code page in UTF-16, and back.
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// Hex digits as the module writes its numbers: lower-case, no prefix
// ("e0010203"). Upper-case and at least minimumDigits of them, as test names
// take them ("0000F053").
std::string hexDigits(uint64_t value, int minimumDigits = 1, bool upperCase = false);
// "0x" and the lower-case digits of an address or handle, as the trace writes them.
inline std::string hexAddress(const void* address) { return "0x" + hexDigits(reinterpret_cast<uintptr_t>(address)); }

// The bin directory of the other architecture's build, with its trailing
// backslash (OSVARDI_PEER_BIN, set by the build for the tests that mix widths).
std::string peerBinDirectory();

// The build's version numbers, from the project's version (compile definitions).
constexpr uint16_t kFileVersion[4] = {OSVARDI_FILE_VERSION_NUMBERS};
constexpr uint16_t kProductVersion[4] = {OSVARDI_PRODUCT_VERSION_NUMBERS};
// A version as the version block's texts write it: "1, 2, 3, 4" for 1.2.3.4.
std::string versionText(const uint16_t (&version)[4]);
// The two words of a version as the fixed part of the version block holds them.
constexpr uint32_t versionHigh(const uint16_t (&version)[4]) { return (uint32_t{version[0]} << 16) | version[1]; }
constexpr uint32_t versionLow(const uint16_t (&version)[4]) { return (uint32_t{version[2]} << 16) | version[3]; }

// The module's exports, resolved by name.
struct Exports {
    PlugInInitializeFn initialize = nullptr;
    PlugInTerminateFn terminate = nullptr;
    PlugInStartActiveFn startActive = nullptr;
    PlugInStopActiveFn stopActive = nullptr;
    PlugInStartPassiveFn startPassive = nullptr;
    PlugInStopPassiveFn stopPassive = nullptr;
    PlugInShowCreditsFn showCredits = nullptr;
    PlugInGetLastErrorFn getLastError = nullptr;
    PlugInGetErrorMsgFn getErrorMsg = nullptr;
    PlugInGetErrorTextAFn getErrorTextA = nullptr;
    PlugInGetErrorTextWFn getErrorTextW = nullptr;
};

// Unloads every reference to a module and loads it again, so that its state
// starts at zero. Unloads it again when destroyed.
class LoadedModule {
public:
    explicit LoadedModule(const std::wstring& path);
    explicit LoadedModule(const std::string& path) : LoadedModule(widen(path)) {}
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    HMODULE handle() const { return handle_; }
    const Exports& exports() const { return exports_; }
    void reload();

private:
    void unload();
    std::wstring path_;
    HMODULE handle_ = nullptr;
    Exports exports_;
};

// A fresh load of the built module for each test.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const Exports& module() const { return loaded_->exports(); }
    // Loads the module again with OSVARDI_TRACE set to value: the switch is read at load only.
    void reloadWithTrace(const char* value = "1");
    // Copies the module as directory\moduleName, with the named companions beside
    // it (taken from companionSource, our own build's by default), and loads that
    // copy in place of the built module.
    const Exports& loadCopy(const std::string& directory, const std::string& moduleName,
                            std::initializer_list<const char*> companions = {},
                            const std::string& companionSource = binDirectory());
    const Exports& loadCopy(const std::wstring& directory, const std::wstring& moduleName,
                            std::initializer_list<const char*> companions = {},
                            const std::string& companionSource = binDirectory());
    std::unique_ptr<LoadedModule> loaded_;
};

// A fresh load of the module with the settings key in place, for tests that
// launch companions; every companion a test started is ended after it.
class CompanionTest : public ModuleTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Copies a built file (a companion, say) to a path, making its directories.
void copyBuiltFile(const char* name, const std::wstring& to);

// Starts a sample companion ourselves, not through the module; returns its
// process identifier (0 on failure).
uint32_t startCompanionDirectly(const char* companion, const std::string& arguments);

// A hidden top-level window of the test process.
class TestWindow {
public:
    TestWindow();
    ~TestWindow();
    HWND get() const { return window_; }
    uint32_t value() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window_)); }

private:
    HWND window_;
};

// Polls until condition holds or the timeout passes; returns the last answer.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The report a sample companion writes when OSVARDI_COMPANION_REPORT names a file.
class CompanionReport {
public:
    explicit CompanionReport(const std::string& name);  // sets the variable for children
    ~CompanionReport();
    std::vector<std::string> lines() const;
    // The value of the first line that starts with key and a blank; empty if none.
    std::string value(const std::string& key) const;
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int stopRequests() const;
    uint32_t processId() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets an environment variable for the test and the processes it starts.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value);
    ~ScopedEnvironment();

private:
    std::string name_;
};

// A program run to its end with its output captured.
struct ProgramRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // standard output and standard error together
    // With ProgramBoxes::Close: "caption: text" of each message box the
    // program showed, in order.
    std::vector<std::string> boxes;
};
// A session whose start fails waits in the module's modal box: closed by the
// run, that is a failure with the box's text instead of a hang. A program that
// reads the box itself (the checker) must be left to do so.
enum class ProgramBoxes { Leave, Close };
// A process that a test started, its handles closed when this goes.
class StartedProcess {
public:
    StartedProcess() = default;
    explicit StartedProcess(const PROCESS_INFORMATION& started) : started_(started) {}
    ~StartedProcess();
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    explicit operator bool() const { return started_.hProcess != nullptr; }
    HANDLE process() const { return started_.hProcess; }
    HANDLE thread() const { return started_.hThread; }
    DWORD id() const { return started_.dwProcessId; }

private:
    PROCESS_INFORMATION started_ = {};
};
// Starts a command line with these creation flags, inheriting no handles;
// empty when it cannot be started.
StartedProcess startProcess(std::string commandLine, DWORD creationFlags = 0);
// Appends what has come through `pipe` so far, without waiting for more.
void appendAvailable(HANDLE pipe, std::string& into);
// A GUI program started before what a test watches (bystander.exe of the tree in
// `directory`), making windows until it goes: nothing of the checker may run in it.
class Bystander {
public:
    explicit Bystander(const std::string& directory);
    ~Bystander();
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;
    explicit operator bool() const { return static_cast<bool>(process_); }
    // Waits until it has made `more` windows more than when last asked; false
    // when it ended or did not within the ceiling.
    bool makesWindows(unsigned more);
    // Whether a DLL of the checker has been loaded in it so far.
    bool checkerDllLoaded() const { return loaded_; }
    unsigned windowsMade() const { return made_; }

private:
    bool read();
    StartedProcess process_;
    unsigned made_ = 0;
    bool loaded_ = false;
};
// What the checker leaves outside the program it checks (the sample companion of
// the tree in `programDirectory`), seen by a bystander of the tree in
// `bystanderDirectory` started before it.
struct CheckerBeside {
    ProgramRun run;
    bool bystanderStarted = false;
    unsigned windowsBefore = 0, windowsAfter = 0;  // the bystander's, around the check
    bool checkerDllLoaded = false;
    bool leftRunning = false;  // the program or a hook server still ran once the checker had ended
};
CheckerBeside checkBesideABystander(const std::string& programDirectory, const std::string& bystanderDirectory);
// The check passed, the bystander made windows meanwhile, and nothing of the
// checker ran in it or outlived the check.
void expectTheCheckConfinedToItsProgram(const CheckerBeside& seen);
// A checker killed while its program runs: what it started, and a GUI program
// started next.
struct KilledChecker {
    bool programRan = false;
    int childrenLeft = 0;  // processes the checker started that still ran after the kill
    bool bystanderMadeWindows = false;
    bool checkerDllLoaded = false;
};
KilledChecker killACheckerMidCheck(const std::string& programDirectory, const std::string& bystanderDirectory);
// A check beside hostile_namespace.exe, which tries every named object of the
// session throughout, made again beside a new one (three times at most) while
// the hostile program wrote into no section; `hostileReport` is its last report line.
ProgramRun checkBesideAHostileProgram(const std::string& checkerArguments, std::string& hostileReport);
// Runs a command line and waits for it to end; ends it after 50 s, inside the
// test's own minute, so that what it wrote is still seen.
ProgramRun runProgram(std::string commandLine, ProgramBoxes boxes = ProgramBoxes::Leave);
// The sample host's command, quoted, to be followed by its arguments.
std::string sampleHost();
// The companion checker's command, quoted likewise.
std::string companionChecker();
// The checker's deadline for a companion that is to pass: a ceiling that one
// starting slowly on a loaded machine stays inside (the checker's default is
// 5 s); one that passes is judged as soon as it does.
constexpr char kCheckerCeiling[] = " --timeout 20";
// The folder that a checker of that process makes first for its copies.
std::string checkerScratchFolder(DWORD checkerProcessId);
// Removes a folder and the files in it.
void removeFolder(const std::string& path);
bool contains(const std::string& text, const std::string& part);

// Ends every process that this test process started and that still runs.
void endChildProcesses();
// How many companion processes started by this test process still run: a
// launch is seen here from the moment the process creation returns.
int runningChildCompanions();
// Calls use(process) for each running process of one of these file names
// (of any name when none is given) that `parentId` started (any process, for 0)
// since this test process started.
void forEachChildProcess(DWORD parentId, std::initializer_list<const char*> fileNames,
                         const std::function<void(HANDLE)>& use);
// Handles open in this process.
DWORD handleCount();
bool processRuns(uint32_t processId);
// How many top-level windows EnumWindows reports for a process.
int topLevelWindowsOf(uint32_t processId);
// Whether the shared block names a live window of the process: the moment from
// which its companion can be stopped.
bool blockNamesControlWindowOf(uint32_t processId);

// The settings key that the starts write HostIP into.
void createSettingsKey();
void deleteSettingsKey();
bool settingsKeyExists();
struct StoredValue {
    bool present = false;
    DWORD type = 0;
    std::string data;  // as stored, terminating zero included
};
StoredValue readHostIp();

// A visible message box of the process, or null.
HWND findMessageBoxOf(DWORD processId);
inline HWND findOwnMessageBox() { return findMessageBoxOf(GetCurrentProcessId()); }

// Watches for message boxes of a process (this one unless named) from a
// second thread, records each one and closes it with OK.
struct SeenBox {
    std::string caption;
    std::string text;
    bool exclamationIcon = false;
    int buttons = 0;
};
// What a message box shows.
SeenBox readMessageBox(HWND box);
class MessageBoxWatcher {
public:
    explicit MessageBoxWatcher(DWORD processId = GetCurrentProcessId());
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;
    std::vector<SeenBox> boxes() const;

private:
    static DWORD WINAPI watch(void* self);
    DWORD processId_ = 0;
    HANDLE thread_ = nullptr;
    HANDLE stop_ = nullptr;
    mutable CRITICAL_SECTION lock_;
    std::vector<SeenBox> boxes_;
};

// A passive start that fails: 1 from the export, and the boxes it showed, each
// closed with OK by a watcher.
std::vector<SeenBox> boxesOfAFailedPassiveStart(const Exports& module);

// Two pages of our own, so that a record can sit on a page of any protection
// or run from one page into the next.
class TwoPages {
public:
    TwoPages();
    ~TwoPages();
    TwoPages(const TwoPages&) = delete;
    TwoPages& operator=(const TwoPages&) = delete;
    // Where a record starts whose first `onFirstPage` bytes lie on page one.
    uint8_t* recordAt(size_t onFirstPage) const { return base_ + size_ - onFirstPage; }
    void protectFirst(DWORD protection);
    void protectSecond(DWORD protection);
    DWORD protectionOfSecond() const;

private:
    size_t size_ = 0;
    uint8_t* base_ = nullptr;
};

// Where a test puts a record that it hands the module.
enum class Placement {
    Null,
    Local,                   // in the test's own memory
    NoAccessPage,            // wholly on a no-access page
    LastByteOnNoAccessPage,  // all but its last byte readable
    EndingAtAPageBoundary,   // its last byte the last of a page; a no-access page follows
    WriteCopyView,           // on a FILE_MAP_COPY view, still write-copy when handed over
};

// A record of `size` bytes holding `bytes`, placed as asked.
class PlacedBytes {
public:
    PlacedBytes(Placement placement, const void* bytes, size_t size);
    ~PlacedBytes();
    PlacedBytes(const PlacedBytes&) = delete;
    PlacedBytes& operator=(const PlacedBytes&) = delete;
    void* get() const { return record_; }
    DWORD protection() const;  // of the page where the record starts

private:
    uint8_t local_[64] = {};
    TwoPages pages_;
    HANDLE section_ = nullptr;
    void* view_ = nullptr;
    void* record_ = nullptr;
};

template <typename Record>
class PlacedRecord : public PlacedBytes {
public:
    PlacedRecord(Placement placement, const Record& record) : PlacedBytes(placement, &record, sizeof record) {}
    Record* get() const { return static_cast<Record*>(PlacedBytes::get()); }
};

// A start record with the given address bytes and values.
PlugInStartInfo startInfo(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t launchValue, uint16_t launchNumber);

// Collects every debug-output line this process writes while it lives, the
// module's trace among them, as OutputDebugStringA raises them.
class DebugOutput {
public:
    DebugOutput();
    ~DebugOutput();
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;
    std::vector<std::string> lines() const;
    // The lines that begin with `start`.
    std::vector<std::string> linesStarting(const std::string& start) const;
    bool has(const std::string& line) const;
    // Called with each line, on the thread that writes it, before that thread goes on.
    void onLine(std::function<void(const std::string&)> react);

private:
    static LONG CALLBACK catchLine(EXCEPTION_POINTERS* exception);
    static DebugOutput* current_;
    void* handler_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> react_;
};

// Replaces one function that a loaded module imports, for as long as it lives:
// the module then calls `replacement` where it called the platform. For the
// failures no host can provoke here.
class ImportReplacement {
public:
    ImportReplacement(HMODULE module, const char* function, void* replacement);
    ~ImportReplacement();
    ImportReplacement(const ImportReplacement&) = delete;
    ImportReplacement& operator=(const ImportReplacement&) = delete;

private:
    ReplacedImport replaced_ = {};
};

}  // namespace testing_support
