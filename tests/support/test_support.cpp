#include "test_support.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "check_names.h"
#include "foreign_windows.h"
#include "process_metrics.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

std::string binDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text = path;
    return text.substr(0, text.find_last_of('\\') + 1);  // the build tree's path is plain ASCII
}

std::string modulePath() { return binDirectory() + "Osvardi.dll"; }

// The returned count includes the terminator, since the length is passed as -1. For "abc" the
// buffer has 4 units, the call returns 4 and the result is cut to 3. A failed conversion returns 0
// and gives an empty string.
std::wstring widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    int units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(units > 0 ? units - 1 : 0);
    return wide;
}

// The first call only measures, terminator included; the second converts. The string has at least
// one byte, so that &out[0] is valid even when measuring failed, and it is then cut to empty.
std::string narrow(const std::wstring& text) {
    int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes : 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
    out.resize(bytes > 0 ? bytes - 1 : 0);
    return out;
}

// GetEnvironmentVariableA returns 0 for a missing variable and the needed size, not a length, when
// the buffer is too small. Both fail the test, yet the function goes on and returns an empty
// string. A good value gets its closing backslash here if it has none.
std::string peerBinDirectory() {
    char directory[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableA("OSVARDI_PEER_BIN", directory, MAX_PATH);
    EXPECT_TRUE(length > 0 && length < MAX_PATH) << "OSVARDI_PEER_BIN names no directory";
    std::string text(directory, length < MAX_PATH ? length : 0);
    if (!text.empty() && text.back() != '\\') text += '\\';
    return text;
}

std::string versionText(const uint16_t (&version)[4]) {
    return std::to_string(version[0]) + ", " + std::to_string(version[1]) + ", " + std::to_string(version[2]) + ", " +
           std::to_string(version[3]);
}

namespace {

// Makes every directory of a path.
void makeDirectories(const std::wstring& directory) {
    // The search starts at index 3 to step over a drive root such as C:\. For C:\a\b the first
    // separator found is at index 4, which makes C:\a; the call after the loop makes C:\a\b.
    // Results are ignored because a directory that exists already also reports failure; a real
    // failure shows in the copy that follows.
    for (size_t at = directory.find_first_of(L"\\/", 3); at != std::wstring::npos;
         at = directory.find_first_of(L"\\/", at + 1)) {
        CreateDirectoryW(directory.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(directory.c_str(), nullptr);
}

// Copies a file, making the target's directories; fails the test on error.
void copyFile(const std::wstring& from, const std::wstring& to) {
    makeDirectories(to.substr(0, to.find_last_of(L'\\')));
    // FALSE lets the copy replace a target left by an earlier run. The assertion returns from this
    // function only: copyBuiltFile and loadCopy carry on after a failed copy, with the test
    // already marked as failed.
    ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE))
        << narrow(from) << " -> " << narrow(to) << ": " << GetLastError();
}

}  // namespace

void copyBuiltFile(const char* name, const std::wstring& to) { copyFile(widen(binDirectory() + name), to); }

// ---- module ----

LoadedModule::LoadedModule(const std::wstring& path) : path_(path) { reload(); }

LoadedModule::~LoadedModule() { unload(); }

// GetModuleHandleW adds no reference, so each pass drops exactly one, until the path is no longer
// loaded. References taken by others in this process are dropped as well, so nothing may still use
// the module's code or exports afterwards.
void LoadedModule::unload() {
    // Bounded: a module that pins itself stays whatever we free.
    for (int references = 0; HMODULE loaded = GetModuleHandleW(path_.c_str()); ++references) {
        if (references == 64) {
            ADD_FAILURE() << narrow(path_) << " stays loaded after 64 FreeLibrary calls";
            break;
        }
        if (!FreeLibrary(loaded)) break;
    }
    handle_ = nullptr;
}

// The check is not fatal, so one run reports every missing export by name. A function that was not
// found stays null.
template <typename Function>
void resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    EXPECT_NE(function, nullptr) << name;
}

// Unloading comes first because LoadLibraryW on a loaded module only adds a reference: its globals
// would keep their values and its start code would not run again. When the load fails, the
// assertion leaves before the exports are looked up, and the pointers must not be called.
void LoadedModule::reload() {
    unload();
    handle_ = LoadLibraryW(path_.c_str());
    ASSERT_NE(handle_, nullptr) << narrow(path_) << ": error " << GetLastError();
    resolve(handle_, "PlugInInitialize", exports_.initialize);
    resolve(handle_, "PlugInTerminate", exports_.terminate);
    resolve(handle_, "PlugInStartActive", exports_.startActive);
    resolve(handle_, "PlugInStopActive", exports_.stopActive);
    resolve(handle_, "PlugInStartPassive", exports_.startPassive);
    resolve(handle_, "PlugInStopPassive", exports_.stopPassive);
    resolve(handle_, "PlugInShowCredits", exports_.showCredits);
    resolve(handle_, "PlugInGetLastError", exports_.getLastError);
    resolve(handle_, "PlugInGetErrorMsg", exports_.getErrorMsg);
    resolve(handle_, "PlugInGetErrorTextA", exports_.getErrorTextA);
    resolve(handle_, "PlugInGetErrorTextW", exports_.getErrorTextW);
}

void ModuleTest::SetUp() { loaded_ = std::make_unique<LoadedModule>(widen(modulePath())); }

// The variable exists only while the module loads: trace removes it on return, so a later reload
// starts without it.
void ModuleTest::reloadWithTrace(const char* value) {
    ScopedEnvironment trace("OSVARDI_TRACE", value);
    loaded_->reload();
}

const Exports& ModuleTest::loadCopy(const std::string& directory, const std::string& moduleName,
                                    std::initializer_list<const char*> companions,
                                    const std::string& companionSource) {
    return loadCopy(widen(directory), widen(moduleName), companions, companionSource);
}

const Exports& ModuleTest::loadCopy(const std::wstring& directory, const std::wstring& moduleName,
                                    std::initializer_list<const char*> companions,
                                    const std::string& companionSource) {
    // The old module goes first, since Windows does not let the file of a loaded module be
    // overwritten and the target may be that very file. It also means that exports obtained
    // earlier are no longer valid after this call.
    loaded_.reset();
    copyBuiltFile("Osvardi.dll", directory + L"\\" + moduleName);
    for (const char* companion : companions) {
        // The folder and the name are joined as they are, so companionSource must end with a
        // backslash, as the results of binDirectory and peerBinDirectory do.
        copyFile(widen(companionSource + companion), directory + L"\\" + widen(companion));
    }
    loaded_ = std::make_unique<LoadedModule>(directory + L"\\" + moduleName);
    return loaded_->exports();
}

void ModuleTest::TearDown() {
    // Companions are ended while the module is still loaded, whether or not the test stopped them,
    // so that none runs on into the next test.
    endChildProcesses();
    loaded_.reset();
}

void CompanionTest::SetUp() {
    ModuleTest::SetUp();
    createSettingsKey();
}

void CompanionTest::TearDown() {
    // The base teardown runs first, so the companions have been ended before their settings key is
    // deleted.
    ModuleTest::TearDown();
    deleteSettingsKey();
}

// Starts a companion without going through the module. The quotes keep a path with spaces in one
// piece. Closing both handles does not end the process; the caller gets its identifier, or 0 when
// it could not be started.
uint32_t startCompanionDirectly(const char* companion, const std::string& arguments) {
    std::string commandLine = "\"" + binDirectory() + companion + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

// ---- windows ----

TestWindow::TestWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OsvardiTestWindow";
    // For a second window in the same process this call fails because the class exists already.
    // That is ignored: CreateWindowExA finds the class by its name.
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, windowClass.lpszClassName, "test host", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                              nullptr, windowClass.hInstance, nullptr);
}

TestWindow::~TestWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
}

// Polls about every 20 ms and returns as soon as the condition holds. The condition runs at least
// once, even with a timeout of zero, and it is called often, so it must be cheap to repeat.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // One last look after the deadline: the condition may have come true since the check at
        // the top of the loop.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        // Windows of this thread get their messages during the wait. Without this, another process
        // or thread that sends one of them a message would block until the wait was over, and the
        // awaited condition might never come.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        Sleep(20);
    }
    return true;
}

// ---- companion reports ----

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name, value.c_str());
}

// Removes the variable instead of putting back an earlier value, so two scopes for the same name
// must not be nested.
ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableA(name_.c_str(), nullptr); }

// Turns the test name into a file name: "Suite/Case.0" becomes "Suite-Case-0.txt". Names that
// differ only in such characters share one file. An old report is deleted so that its lines are
// not taken for new ones. Only processes started after this point inherit the path.
CompanionReport::CompanionReport(const std::string& name) {
    std::string directory = binDirectory() + "reports";
    CreateDirectoryA(directory.c_str(), nullptr);
    std::string fileName = name;
    for (char& c : fileName) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    path_ = directory + "\\" + fileName + ".txt";
    DeleteFileA(path_.c_str());
    SetEnvironmentVariableA("OSVARDI_COMPANION_REPORT", path_.c_str());
}

CompanionReport::~CompanionReport() { SetEnvironmentVariableA("OSVARDI_COMPANION_REPORT", nullptr); }

// Reads the file anew on each call, so callers can poll while a companion still writes. A file
// that does not exist yet gives no lines. In binary mode a "\r" before the line end stays part of
// the line.
std::vector<std::string> CompanionReport::lines() const {
    std::vector<std::string> result;
    std::ifstream file(path_, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) result.push_back(line);
    return result;
}

// The space is compared along with the key, so "pid" matches "pid 812", giving "812", but not
// "pidx 812". The first matching line wins. A missing key and an empty value both give an empty
// string.
std::string CompanionReport::value(const std::string& key) const {
    for (const std::string& line : lines()) {
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    }
    return std::string();
}

bool CompanionReport::waitForLine(const std::string& wanted, std::chrono::milliseconds timeout) const {
    return waitUntil(
        [&] {
            for (const std::string& line : lines()) {
                if (line == wanted) return true;
            }
            return false;
        },
        timeout);
}

int CompanionReport::stopRequests() const {
    int count = 0;
    // 13 is the length of "stop-request " with its space; each comparison adds 1 or 0.
    for (const std::string& line : lines()) count += line.compare(0, 13, "stop-request ") == 0;
    return count;
}

// Gives 0 as long as the report has no pid line, because strtoul reads an empty string as 0.
uint32_t CompanionReport::processId() const { return static_cast<uint32_t>(strtoul(value("pid").c_str(), nullptr, 10)); }

// ---- programs ----

StartedProcess::~StartedProcess() {
    // Closing the handles does not end the program, which may outlive this object.
    if (started_.hThread != nullptr) CloseHandle(started_.hThread);
    if (started_.hProcess != nullptr) CloseHandle(started_.hProcess);
}

StartedProcess startProcess(std::string commandLine, DWORD creationFlags) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr, &startup,
                        &started)) {
        return StartedProcess();
    }
    return StartedProcess(started);
}

void appendAvailable(HANDLE pipe, std::string& into) {
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char buffer[4096];
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) break;
        into.append(buffer, read);
    }
}

ProgramRun runProgram(std::string commandLine, ProgramBoxes boxes) {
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
    std::unique_ptr<MessageBoxWatcher> watcher;
    if (boxes == ProgramBoxes::Close) watcher = std::make_unique<MessageBoxWatcher>(process.dwProcessId);
    // Read what is there until the program ends: not to the pipe's end, which a
    // process the program started (Wine's desktop, for one) may hold open.
    for (int waited = 0; WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT; waited += 10) {
        appendAvailable(readEnd, result.output);
        if (waited > 50000) TerminateProcess(process.hProcess, 1);
    }
    appendAvailable(readEnd, result.output);
    if (watcher) {
        for (const SeenBox& seen : watcher->boxes()) result.boxes.push_back(seen.caption + ": " + seen.text);
    }
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(readEnd);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

// Pads with zeros but never shortens: 0xA with 4 digits gives "000a", 0x1A2B with 2 gives "1a2b".
// A 64-bit value needs at most 16 digits, which fits the buffer with its terminator.
std::string hexDigits(uint64_t value, int minimumDigits, bool upperCase) {
    char text[24];
    snprintf(text, sizeof text, upperCase ? "%0*llX" : "%0*llx", minimumDigits, static_cast<unsigned long long>(value));
    return text;
}

std::string sampleHost() { return "\"" + binDirectory() + "host.exe\""; }
std::string companionChecker() { return "\"" + binDirectory() + "check-companion.exe\""; }

std::string checkerScratchFolder(DWORD checkerProcessId) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    return temp + std::string(checker::kScratchFolderPrefix) + hexDigits(checkerProcessId);
}

void removeFolder(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Subfolders are left alone, and this test also skips the entries "." and "..". A
            // folder that holds a subfolder therefore stays, since RemoveDirectoryA takes only
            // empty ones.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) DeleteFileA((path + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        // Closed before the removal: an open search keeps the directory in use.
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- processes ----

namespace {

// Joins the two halves of the time into one number that can be compared. A process whose times
// cannot be read gives 0, which forEachChildProcess takes as older than this one and skips.
ULONGLONG creationTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void forEachChildCompanion(const std::function<void(HANDLE)>& use) {
    forEachChildProcess(GetCurrentProcessId(), {PLUGIN_SERVER_COMPANION, PLUGIN_CLIENT_COMPANION}, use);
}

}  // namespace

// Only processes that started after us count: the identifier of a long-gone
// parent (Wine's own services have one) may be in use again.
void forEachChildProcess(DWORD parentId, std::initializer_list<const char*> fileNames,
                         const std::function<void(HANDLE)>& use) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    const ULONGLONG ourStart = creationTime(GetCurrentProcess());
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (parentId != 0 && entry.th32ParentProcessID != parentId) continue;
        if (fileNames.size() != 0 && std::none_of(fileNames.begin(), fileNames.end(), [&](const char* name) {
                return lstrcmpiA(entry.szExeFile, name) == 0;
            })) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        if (creationTime(process) >= ourStart && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) use(process);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

void endChildProcesses() {
    forEachChildCompanion([](HANDLE process) {
        TerminateProcess(process, 1);
        // TerminateProcess returns before the process is gone, so each one is given up to 5 s to
        // end.
        WaitForSingleObject(process, 5000);
    });
}

int runningChildCompanions() {
    int count = 0;
    forEachChildCompanion([&](HANDLE) { ++count; });
    return count;
}

DWORD handleCount() { return static_cast<DWORD>(process_metrics::handleCount()); }

bool processRuns(uint32_t processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return false;
    // An ended process can still be opened while someone holds a handle to it, so opening alone
    // does not prove that it runs.
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

Bystander::Bystander(const std::string& directory) : process_(startProcess("\"" + directory + "bystander.exe\"")) {}

Bystander::~Bystander() {
    if (!process_) return;
    for (HWND window : foreign_windows::windowsOf(process_.id())) PostMessageA(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.process(), 5000) != WAIT_OBJECT_0) TerminateProcess(process_.process(), 1);
}

// Its first window's title: the windows it has made, and " loaded" once a DLL
// of the checker was loaded in it.
bool Bystander::read() {
    for (HWND window : foreign_windows::windowsOf(process_.id())) {
        char title[32] = {};
        GetWindowTextA(window, title, sizeof title);
        if (title[0] < '0' || title[0] > '9') continue;
        made_ = static_cast<unsigned>(strtoul(title, nullptr, 10));
        loaded_ = loaded_ || strstr(title, " loaded") != nullptr;
        return true;
    }
    return false;
}

bool Bystander::makesWindows(unsigned more) {
    if (!process_) return false;
    read();
    const unsigned from = made_;
    return waitUntil([&] { return read() && made_ >= from + more; }, std::chrono::seconds(30));
}

CheckerBeside checkBesideABystander(const std::string& programDirectory, const std::string& bystanderDirectory) {
    CheckerBeside seen;
    Bystander bystander(bystanderDirectory);
    seen.bystanderStarted = bystander.makesWindows(1);
    if (!seen.bystanderStarted) return seen;
    seen.windowsBefore = bystander.windowsMade();
    seen.run = runProgram(companionChecker() + " \"" + programDirectory + PLUGIN_SERVER_COMPANION + "\"" +
                          kCheckerCeiling);
    bystander.makesWindows(0);  // reads where it stands now
    seen.windowsAfter = bystander.windowsMade();
    seen.checkerDllLoaded = bystander.checkerDllLoaded();
    seen.leftRunning = !waitUntil(
        [] {
            int running = 0;
            forEachChildProcess(0, {PLUGIN_SERVER_COMPANION, "rundll32.exe"}, [&](HANDLE) { ++running; });
            return running == 0;
        },
        std::chrono::seconds(10));
    return seen;
}

void expectTheCheckConfinedToItsProgram(const CheckerBeside& seen) {
    ASSERT_TRUE(seen.bystanderStarted);
    EXPECT_EQ(seen.run.exitCode, 0u) << seen.run.output;
    EXPECT_GT(seen.windowsAfter, seen.windowsBefore) << "the bystander made no window during the check";
    EXPECT_FALSE(seen.checkerDllLoaded) << "a DLL of the checker was loaded in a program it did not start";
    EXPECT_FALSE(seen.leftRunning) << "the checker left its program or hook server running";
}

KilledChecker killACheckerMidCheck(const std::string& programDirectory, const std::string& bystanderDirectory) {
    KilledChecker seen;
    ScopedEnvironment noBlock("OSVARDI_COMPANION_BLOCK", "none");  // keeps the checker waiting for its block
    const StartedProcess checker = startProcess(companionChecker() + " \"" + programDirectory +
                                                PLUGIN_SERVER_COMPANION + "\" --timeout 50");
    if (!checker) return seen;
    // Running, with its window: the checker has hooked it and let it go.
    seen.programRan = waitUntil(
        [&] {
            bool windowed = false;
            forEachChildProcess(checker.id(), {PLUGIN_SERVER_COMPANION},
                                [&](HANDLE process) { windowed = topLevelWindowsOf(GetProcessId(process)) > 0; });
            return windowed;
        },
        std::chrono::seconds(40));  // a cold program, and a cold hook server of the other width, under load
    std::vector<HANDLE> children;
    forEachChildProcess(checker.id(), {}, [&](HANDLE process) {
        HANDLE kept = nullptr;
        DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS);
        if (kept != nullptr) children.push_back(kept);
    });
    TerminateProcess(checker.process(), 99);
    WaitForSingleObject(checker.process(), 5000);
    for (HANDLE child : children) {
        if (WaitForSingleObject(child, 10000) != WAIT_OBJECT_0) {
            ++seen.childrenLeft;
            TerminateProcess(child, 1);
        }
        CloseHandle(child);
    }
    removeFolder(checkerScratchFolder(checker.id()));  // a killed checker leaves its copies
    Bystander next(bystanderDirectory);
    seen.bystanderMadeWindows = next.makesWindows(50);
    seen.checkerDllLoaded = next.checkerDllLoaded();
    return seen;
}

namespace {

// One check beside a hostile program of its own, which is ended afterwards (and
// with it the names it took).
ProgramRun checkBesideOneHostileProgram(const std::string& checkerArguments, std::string& hostileReport) {
    const std::string reportPath = binDirectory() + "hostile-" + std::to_string(GetCurrentProcessId()) + ".txt";
    DeleteFileA(reportPath.c_str());
    const StartedProcess hostile = startProcess("\"" + binDirectory() + "hostile_namespace.exe\" \"" + reportPath + "\"");
    const auto report = [&] {
        std::ifstream file(reportPath);
        std::string line;
        std::getline(file, line);
        return line;
    };
    ProgramRun run;
    if (hostile && waitUntil([&] { return !report().empty(); }, std::chrono::seconds(20))) {
        run = runProgram(companionChecker() + " " + checkerArguments);
        // One more whole round once the check has ended, so that it tried what
        // the check left too.
        const std::string ended = report();
        waitUntil([&] { return report() != ended; }, std::chrono::seconds(20));
    }
    hostileReport = report();
    if (hostile) {
        TerminateProcess(hostile.process(), 1);
        WaitForSingleObject(hostile.process(), 5000);
    }
    DeleteFileA(reportPath.c_str());
    DeleteFileA((reportPath + ".next").c_str());
    return run;
}

}  // namespace

ProgramRun checkBesideAHostileProgram(const std::string& checkerArguments, std::string& hostileReport) {
    // A check during which the hostile program wrote into no section (on a
    // loaded machine one of its rounds can outlast a check) tried nothing: it
    // is made again, beside a new hostile program, three times at most.
    ProgramRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = checkBesideOneHostileProgram(checkerArguments, hostileReport);
        unsigned rounds = 0, listed = 0, sections = 0;
        sscanf(hostileReport.c_str(), "rounds %u listed %u sections %u", &rounds, &listed, &sections);
        if (sections > 0) break;
    }
    return run;
}

int topLevelWindowsOf(uint32_t processId) { return static_cast<int>(foreign_windows::windowsOf(processId).size()); }

// The first four bytes of the shared block are taken as a window handle. Handles have 32
// significant bits even in 64-bit processes, so widening the stored number restores the handle. A
// missing block gives false, and a view that cannot be mapped leaves 0, which is no window. The
// owner is checked too, since the handle may belong to another process.
bool blockNamesControlWindowOf(uint32_t processId) {
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, PLUGIN_SHARED_BLOCK_NAME);
    if (block == nullptr) return false;
    const void* view = MapViewOfFile(block, FILE_MAP_READ, 0, 0, 4);
    int32_t stored = 0;
    if (view != nullptr) {
        memcpy(&stored, view, sizeof stored);
        UnmapViewOfFile(view);
    }
    CloseHandle(block);
    const HWND control = reinterpret_cast<HWND>(static_cast<intptr_t>(stored));
    DWORD owner = 0;
    return IsWindow(control) && GetWindowThreadProcessId(control, &owner) != 0 && owner == processId;
}

// ---- settings key ----

void createSettingsKey() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // An existing key is opened with its values, so a host address left by an earlier test is
    // removed here. The error for a value that was not there is ignored.
    RegDeleteValueA(key, PLUGIN_HOST_ADDRESS_VALUE);
    RegCloseKey(key);
}

void deleteSettingsKey() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY); }

bool settingsKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

StoredValue readHostIp() {
    StoredValue stored;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return stored;
    char data[64] = {};
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, nullptr, &stored.type, reinterpret_cast<BYTE*>(data),
                         &size) == ERROR_SUCCESS) {
        stored.present = true;
        // Takes the bytes as stored, with any terminator: a text of 9 characters stored with its
        // terminator gives 10 bytes. A value longer than the 64-byte buffer makes the query fail
        // and counts as not present.
        stored.data.assign(data, size);
    }
    RegCloseKey(key);
    return stored;
}

// ---- message boxes ----

MessageBoxWatcher::MessageBoxWatcher(DWORD processId) : processId_(processId) {
    InitializeCriticalSection(&lock_);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Started last, because watch uses the lock and the event at once.
    thread_ = CreateThread(nullptr, 0, watch, this, 0, nullptr);
}

MessageBoxWatcher::~MessageBoxWatcher() {
    SetEvent(stop_);
    // The thread must be gone before the event and the lock are. The 10 s exceed the 5 s that
    // watch may spend waiting for one box to close.
    WaitForSingleObject(thread_, 10000);
    CloseHandle(thread_);
    CloseHandle(stop_);
    DeleteCriticalSection(&lock_);
}

std::vector<SeenBox> boxesOfAFailedPassiveStart(const Exports& module) {
    // Must exist before the start: startPassive does not return until its box is closed, and the
    // watcher's thread is what closes it. Each box is recorded before it is closed, so the list is
    // complete when the call returns.
    MessageBoxWatcher watcher;
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    EXPECT_EQ(module.startPassive(&info), 1);
    return watcher.boxes();
}

std::vector<SeenBox> MessageBoxWatcher::boxes() const {
    EnterCriticalSection(&lock_);
    std::vector<SeenBox> copy = boxes_;
    LeaveCriticalSection(&lock_);
    return copy;
}

namespace {

struct BoxControls {
    bool icon = false;
    int buttons = 0;
};

BOOL CALLBACK inspectControl(HWND control, LPARAM context) {
    auto* found = reinterpret_cast<BoxControls*>(context);
    char className[32] = {};
    GetClassNameA(control, className, sizeof className);
    LONG style = GetWindowLongA(control, GWL_STYLE);
    if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(control)) {
        HICON icon = reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0));
        // LoadIcon returns the same shared handle for a system icon each time, so comparing
        // handles is enough. An earlier match is kept when further icons follow.
        found->icon = found->icon || icon == LoadIcon(nullptr, IDI_EXCLAMATION);
    }
    if (lstrcmpiA(className, "Button") == 0 && IsWindowVisible(control)) ++found->buttons;
    return TRUE;
}

struct BoxSearch {
    DWORD processId;
    HWND box;
};

BOOL CALLBACK findBoxProc(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<BoxSearch*>(context);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    // "#32770" is the window class of dialogs in general, so any visible dialog of the process
    // matches, not only a message box. Returning FALSE ends the search at the first one.
    if (processId == search->processId && lstrcmpA(className, "#32770") == 0 && IsWindowVisible(window)) {
        search->box = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND findMessageBoxOf(DWORD processId) {
    BoxSearch search = {processId, nullptr};
    EnumWindows(findBoxProc, reinterpret_cast<LPARAM>(&search));
    return search.box;
}

SeenBox readMessageBox(HWND box) {
    SeenBox seen;
    char text[512] = {};
    GetWindowTextA(box, text, sizeof text);
    seen.caption = text;
    // The message text is read from the control with identifier 0xFFFF. Caption and text are cut
    // at 511 characters.
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    seen.text = text;
    BoxControls controls;
    EnumChildWindows(box, inspectControl, reinterpret_cast<LPARAM>(&controls));
    seen.exclamationIcon = controls.icon;
    seen.buttons = controls.buttons;
    return seen;
}

DWORD WINAPI MessageBoxWatcher::watch(void* context) {
    auto* self = static_cast<MessageBoxWatcher*>(context);
    while (WaitForSingleObject(self->stop_, 20) == WAIT_TIMEOUT) {
        HWND box = findMessageBoxOf(self->processId_);
        if (box == nullptr) continue;
        const SeenBox seen = readMessageBox(box);
        EnterCriticalSection(&self->lock_);
        self->boxes_.push_back(seen);
        LeaveCriticalSection(&self->lock_);
        // Posted, not sent, so this thread does not depend on the box's thread to answer. The box
        // is already in the list at this point.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        // Waits until the box is gone, so that the next pass does not record it a second time.
        waitUntil([box] { return !IsWindow(box); }, std::chrono::seconds(5));
    }
    return 0;
}

TwoPages::TwoPages() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    size_ = system.dwPageSize;
    // Both pages come from one allocation and lie side by side, so a record can be placed up to or
    // across the border between them, and each page can then get its own protection.
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

TwoPages::~TwoPages() { VirtualFree(base_, 0, MEM_RELEASE); }

void TwoPages::protectFirst(DWORD protection) {
    DWORD old;
    VirtualProtect(base_, size_, protection, &old);
}

void TwoPages::protectSecond(DWORD protection) {
    DWORD old;
    VirtualProtect(base_ + size_, size_, protection, &old);
}

DWORD TwoPages::protectionOfSecond() const {
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(base_ + size_, &info, sizeof info);
    return info.Protect;
}

PlacedBytes::PlacedBytes(Placement placement, const void* bytes, size_t size) {
    switch (placement) {
    case Placement::Null:
        return;
    case Placement::Local:
        EXPECT_LE(size, sizeof local_);
        record_ = local_;
        break;
    case Placement::NoAccessPage:
        record_ = pages_.recordAt(size);
        break;
    case Placement::LastByteOnNoAccessPage:
        record_ = pages_.recordAt(size - 1);
        break;
    case Placement::EndingAtAPageBoundary:
        record_ = pages_.recordAt(size);
        break;
    case Placement::WriteCopyView: {
        // Filled through a writable view first: the copy view's page stays
        // write-copy until the module writes to it.
        section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
        void* filler = MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0, 0);
        memcpy(filler, bytes, size);
        UnmapViewOfFile(filler);
        view_ = MapViewOfFile(section_, FILE_MAP_COPY, 0, 0, 0);
        record_ = view_;
        // Returns before the copy below: a write through this view would give the page its private
        // copy and end the write-copy state.
        return;
    }
    }
    // Copied while both pages are still writable; protection comes after, since this write would
    // fault on a page without access.
    memcpy(record_, bytes, size);
    if (placement == Placement::NoAccessPage) pages_.protectFirst(PAGE_NOACCESS);
    if (placement == Placement::LastByteOnNoAccessPage || placement == Placement::EndingAtAPageBoundary) {
        pages_.protectSecond(PAGE_NOACCESS);
    }
}

PlacedBytes::~PlacedBytes() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (section_ != nullptr) CloseHandle(section_);
}

// Shows whether the record's page was written to: a write-copy page reports PAGE_WRITECOPY until
// the first write and PAGE_READWRITE after it.
DWORD PlacedBytes::protection() const {
    MEMORY_BASIC_INFORMATION info = {};
    VirtualQuery(record_, &info, sizeof info);
    return info.Protect;
}

PlugInStartInfo startInfo(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t launchValue, uint16_t launchNumber) {
    PlugInStartInfo info = {};
    const uint8_t address[4] = {a, b, c, d};
    // Stores the address in the order it is written: 127, 0, 0, 1 puts 127 at the lowest byte,
    // which a little-endian read returns as 0x0100007F.
    memcpy(&info.hostAddress, address, sizeof address);
    info.launchValue = launchValue;
    info.launchNumber = launchNumber;
    return info;
}

// ---- debug output and import replacement ----

DebugOutput* DebugOutput::current_ = nullptr;

// The 1 puts the handler at the front of the chain, ahead of those registered before. The handler
// is a plain function and finds its object through current_, so only one DebugOutput may exist at
// a time.
DebugOutput::DebugOutput() : handler_(AddVectoredExceptionHandler(1, catchLine)) { current_ = this; }

DebugOutput::~DebugOutput() {
    RemoveVectoredExceptionHandler(handler_);
    current_ = nullptr;
}

std::vector<std::string> DebugOutput::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> DebugOutput::linesStarting(const std::string& start) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
        if (line.compare(0, start.size(), start) == 0) found.push_back(line);
    }
    return found;
}

bool DebugOutput::has(const std::string& line) const {
    const std::vector<std::string> seen = lines();
    return std::find(seen.begin(), seen.end(), line) != seen.end();
}

void DebugOutput::onLine(std::function<void(const std::string&)> react) {
    std::lock_guard<std::mutex> lock(mutex_);
    react_ = std::move(react);
}

// OutputDebugStringA raises this exception with the length, terminator included, and the address
// of the text. It runs on the thread that printed. Trailing zeros are dropped, so "abc" arrives
// with length 4 and is kept with 3. Other exceptions pass on to the next handler; this one ends
// here and the printing thread continues.
LONG CALLBACK DebugOutput::catchLine(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (record.ExceptionCode != DBG_PRINTEXCEPTION_C || current_ == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    const char* text = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
    size_t length = static_cast<size_t>(record.ExceptionInformation[0]);
    while (length > 0 && text[length - 1] == '\0') --length;
    const std::string line(text, length);
    std::function<void(const std::string&)> react;
    {
        std::lock_guard<std::mutex> lock(current_->mutex_);
        current_->lines_.push_back(line);
        react = current_->react_;
    }
    // Called after the lock is released: a reaction that asks for lines() would otherwise wait for
    // a mutex its own thread holds.
    if (react) react(line);
    return EXCEPTION_CONTINUE_EXECUTION;
}

ImportReplacement::ImportReplacement(HMODULE module, const char* function, void* replacement) {
    EXPECT_TRUE(replaceImport(&replaced_, module, function, replacement)) << "the module does not import " << function;
}

ImportReplacement::~ImportReplacement() { restoreImport(&replaced_); }

}  // namespace testing_support
