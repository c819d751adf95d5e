#include "companion_check.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "output.h"
#include "owners.h"
#include "plugin_module.h"
#include "settings.h"

namespace host {
namespace {

constexpr DWORD kSettleMs = 1000;  // how long an ended program's block may take to go

// The clauses of the companion contract, in the order they are checked.
constexpr char kStarts[] = "starts from the module's command line";
constexpr char kBlockFirst[] = "publishes the block before its first top-level window";
constexpr char kControlWindow[] = "the control window named in the block";
constexpr char kEnds[] = "ends after the stop request";
constexpr char kNoBlockLeft[] = "leaves no block behind once it has ended";

// A duration as people read it: "40 ms", "1.25 s".
std::string seconds(ULONGLONG milliseconds) {
    char text[32];
    if (milliseconds < 1000) {
        snprintf(text, sizeof text, "%u ms", static_cast<unsigned>(milliseconds));
    } else {
        snprintf(text, sizeof text, "%.2f s", milliseconds / 1000.0);
    }
    return text;
}

// ---- the program's process ----

struct ProcessEntry {
    DWORD processId = 0;
    DWORD parentId = 0;
    std::string name;
};

// A Toolhelp snapshot; empty when none could be taken.
UniqueHandle snapshotOf(DWORD what) {
    HANDLE snapshot = CreateToolhelp32Snapshot(what, 0);
    return UniqueHandle(snapshot == INVALID_HANDLE_VALUE ? nullptr : snapshot);
}

std::vector<ProcessEntry> runningProcesses() {
    std::vector<ProcessEntry> found;
    UniqueHandle snapshot = snapshotOf(TH32CS_SNAPPROCESS);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot && Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        found.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    }
    return found;
}

// The module starts the companion from this process, so it is our child.
DWORD findStartedProgram(const char* fileName) {
    for (const ProcessEntry& entry : runningProcesses()) {
        if (entry.parentId == GetCurrentProcessId() && lstrcmpiA(entry.name.c_str(), fileName) == 0) {
            return entry.processId;
        }
    }
    return 0;
}

std::string processName(DWORD processId) {
    for (const ProcessEntry& entry : runningProcesses()) {
        if (entry.processId == processId) return entry.name;
    }
    return "?";
}

// The command line the process was started with, read from its process
// parameters; empty when they cannot be read (an ended process, another width).
std::string commandLineOf(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic = {};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return {};
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        return {};
    }
    std::vector<wchar_t> text(parameters.CommandLine.Length / sizeof(wchar_t));
    if (text.empty() || !ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                                           text.size() * sizeof(wchar_t), nullptr)) {
        return {};
    }
    return utf8(text.data(), static_cast<int>(text.size()));
}

// Counts a process's top-level windows as the module's stop walk sees them
// (hidden ones count). Asked again and again, so each window's owner is asked
// once: a window keeps its owner for life.
class WindowCounter {
public:
    explicit WindowCounter(DWORD processId) : processId_(processId) {}
    int count() {
        windows_.clear();
        EnumWindows(collect, reinterpret_cast<LPARAM>(&windows_));
        int count = 0;
        for (HWND window : windows_) count += isOurs(window);
        return count;
    }

private:
    static BOOL CALLBACK collect(HWND window, LPARAM context) {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
        return TRUE;
    }
    bool isOurs(HWND window) {
        for (const auto& known : owners_) {
            if (known.first == window) return known.second;
        }
        DWORD owner = 0;
        const bool ours = GetWindowThreadProcessId(window, &owner) != 0 && owner == processId_;
        owners_.emplace_back(window, ours);
        return ours;
    }
    DWORD processId_;
    std::vector<HWND> windows_;
    std::vector<std::pair<HWND, bool>> owners_;
};

bool hasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// ---- the shared block, opened as the module opens it ----

struct BlockLook {
    enum State { Absent, Unusable, Usable } state = Absent;
    DWORD error = 0;          // why it is unusable
    HWND controlWindow = nullptr;
};

// Every handle is released before this returns: the check holds none of its own.
BlockLook lookAtBlock() {
    BlockLook look;
    UniqueHandle block(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, PLUGIN_SHARED_BLOCK_NAME));
    if (!block) {
        look.error = GetLastError();
        look.state = look.error == ERROR_FILE_NOT_FOUND ? BlockLook::Absent : BlockLook::Unusable;
        return look;
    }
    MappedView view(MapViewOfFile(block.get(), FILE_MAP_ALL_ACCESS, 0, 0, 4));
    MEMORY_BASIC_INFORMATION memory = {};
    if (!view) {
        look.error = GetLastError();
        look.state = BlockLook::Unusable;
        return look;
    }
    look.state = BlockLook::Usable;
    // Reserved pages that were never committed cannot be read on Windows.
    if (VirtualQuery(view.get(), &memory, sizeof memory) == sizeof memory && memory.State == MEM_COMMIT) {
        int32_t stored;
        memcpy(&stored, view.get(), sizeof stored);
        // 32-bit window handles widen by sign extension.
        look.controlWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(stored));
    }
    return look;
}

std::string whyUnusable(const BlockLook& look) {
    return "a block is open under the name, but not with all access for 4 bytes (Windows error " +
           std::to_string(look.error) + "): read-only, closed to the host's process, or smaller than 4 bytes";
}

// ---- the message box of a failed passive start ----

// The passive start shows a modal box when it cannot start the program; this
// reads and closes it, so the start returns.
class FailedStartBox {
public:
    FailedStartBox() : watcher_([this] { watch(); }) {}
    ~FailedStartBox() {
        done_ = true;
        watcher_.join();
    }
    std::string text() const { return text_; }

private:
    static BOOL CALLBACK findBox(HWND window, LPARAM context) {
        DWORD owner = 0;
        char className[16] = {};
        GetWindowThreadProcessId(window, &owner);
        GetClassNameA(window, className, sizeof className);
        if (owner != GetCurrentProcessId() || lstrcmpA(className, "#32770") != 0) return TRUE;
        *reinterpret_cast<HWND*>(context) = window;
        return FALSE;
    }
    void watch() {
        while (!done_) {
            HWND box = nullptr;
            EnumWindows(findBox, reinterpret_cast<LPARAM>(&box));
            if (box != nullptr) {
                char text[256] = {};
                GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's message text
                text_ = utf8FromAnsi(text, static_cast<int>(strlen(text)));
                PostMessageA(box, WM_COMMAND, IDOK, 0);
            }
            Sleep(50);
        }
    }
    std::atomic<bool> done_{false};
    std::string text_;
    std::thread watcher_;
};

// ---- the scratch folder ----

class ScratchFolder {
public:
    bool create() {
        char temp[MAX_PATH] = {};
        if (GetTempPathA(MAX_PATH, temp) == 0) return false;
        path_ = std::string(temp) + "osvardi-check-" + hexDigits(GetCurrentProcessId(), 1) + "\\";
        return CreateDirectoryA(path_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    }
    bool copy(const std::string& from, const char* name) {
        const std::string to = path_ + name;
        if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
            fprintf(stderr, "error: cannot copy %s to %s (Windows error %lu)\n", from.c_str(), to.c_str(),
                    GetLastError());
            return false;
        }
        files_.push_back(to);
        return true;
    }
    ~ScratchFolder() {
        for (const std::string& file : files_) DeleteFileA(file.c_str());
        if (!path_.empty()) RemoveDirectoryA(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// ---- verdicts ----

class Verdicts {
public:
    void pass(const std::string& text) { print("PASS", text, true); }
    void fail(const std::string& text) { print("FAIL", text, false); }
    void warn(const std::string& text) { print("WARN", text, false); }
    // The closing line; 0 when every clause passed, 1 otherwise.
    int summarise() const {
        say(failing_ == 0 ? "Every clause passes."
                          : std::to_string(failing_) + " of " + std::to_string(total_) + " clauses do not pass.");
        return failing_ == 0 ? 0 : 1;
    }

private:
    void print(const char* verdict, const std::string& text, bool passed) {
        say(std::string(verdict) + "  " + text);
        ++total_;
        failing_ += passed ? 0 : 1;
    }
    int failing_ = 0;
    int total_ = 0;
};

// What the check sees from the start until the program is up: its first
// top-level window, its block, and which came first.
struct Startup {
    enum Order { Unseen, BlockFirst, WindowFirst, Together } order = Unseen;
    bool ended = false;
    bool windowSeen = false;
    BlockLook block;
    ULONGLONG windowAt = 0;  // ms after the start
    ULONGLONG blockAt = 0;
    ULONGLONG endedAt = 0;
};

// One look at the program's windows, its block and its windows again.
struct Look {
    int windowsBefore = 0;
    BlockLook block;
    int windowsAfter = 0;

    explicit Look(WindowCounter& windows)
        : windowsBefore(windows.count()), block(lookAtBlock()), windowsAfter(windows.count()) {}
    bool usable() const { return block.state == BlockLook::Usable; }
    bool windows() const { return windowsBefore > 0 || windowsAfter > 0; }
    // A window before a usable block, or a usable block before any window,
    // decides the order for certain; Unseen when this look cannot tell.
    Startup::Order order() const {
        if (windowsBefore > 0 && !usable()) return Startup::WindowFirst;
        if (usable() && windowsBefore == 0 && windowsAfter == 0) return Startup::BlockFirst;
        return Startup::Unseen;
    }
};

// Looks on a thread of its own, besides the watching thread's looks, until one
// can tell the order or it is stopped: the block and the first window may come
// microseconds apart, and on a loaded machine two threads are likelier than one
// to get the processor between the two (measured under Wine: one in four runs
// left undecided with every core busy, against one in two; more threads only
// slow each look).
class OrderWatch {
public:
    explicit OrderWatch(DWORD processId) {
        for (int i = 0; i < kLookers; ++i) {
            lookers_.emplace_back([this, processId] {
                WindowCounter windows(processId);
                while (!stopped_ && order() == Startup::Unseen) decide(Look(windows).order());
            });
        }
    }
    ~OrderWatch() { stop(); }
    OrderWatch(const OrderWatch&) = delete;
    OrderWatch& operator=(const OrderWatch&) = delete;

    void decide(Startup::Order order) {
        int unseen = Startup::Unseen;
        if (order != Startup::Unseen) order_.compare_exchange_strong(unseen, order);
    }
    Startup::Order order() const { return static_cast<Startup::Order>(order_.load()); }
    void stop() {
        stopped_ = true;
        for (std::thread& looker : lookers_) looker.join();
        lookers_.clear();
    }

private:
    static constexpr int kLookers = 1;
    std::atomic<int> order_{Startup::Unseen};
    std::atomic<bool> stopped_{false};
    std::vector<std::thread> lookers_;
};

// Watches the program come up until both its block and a top-level window are
// there, it ends, or the time is up. When both came with no look in between
// that could tell their order, the order is not known.
Startup watchStartup(HANDLE process, DWORD processId, ULONGLONG startedAt, DWORD timeoutMs) {
    Startup seen;
    OrderWatch watch(processId);
    WindowCounter windows(processId);
    for (;;) {
        const Look look(windows);
        watch.decide(look.order());
        const ULONGLONG now = GetTickCount64() - startedAt;
        if (look.windows() && !seen.windowSeen) {
            seen.windowSeen = true;
            seen.windowAt = now;
        }
        if (look.block.state != BlockLook::Absent && seen.block.state != BlockLook::Usable) {
            seen.block = look.block;
            seen.blockAt = now;
        }
        if (seen.windowSeen && look.usable()) break;  // up: the module can find it and its block
        if (hasEnded(process)) {
            seen.ended = true;
            seen.endedAt = now;
            break;
        }
        if (now > timeoutMs) break;
        if (watch.order() != Startup::Unseen) Sleep(10);  // only the order needs the quick looks
    }
    watch.stop();
    seen.order = watch.order();
    if (seen.order == Startup::Unseen && seen.windowSeen && seen.block.state == BlockLook::Usable) {
        seen.order = Startup::Together;
    }
    return seen;
}

void judgeStartup(Verdicts& verdicts, const Startup& seen, DWORD timeoutMs) {
    const std::string clause = kBlockFirst;
    if (seen.order == Startup::BlockFirst && seen.windowSeen) {
        verdicts.pass(clause + "; the block is writable and at least 4 bytes");
    } else if (seen.order == Startup::WindowFirst) {
        const std::string block = seen.block.state == BlockLook::Usable
                                      ? "the block came " + seconds(seen.blockAt) + " after the start"
                                  : seen.block.state == BlockLook::Unusable ? whyUnusable(seen.block)
                                                                            : "none came within " + seconds(timeoutMs);
        verdicts.fail(clause + ": a top-level window of it was there " + seconds(seen.windowAt) +
                      " after the start with no usable block; " + block);
    } else if (seen.order == Startup::Together) {
        verdicts.warn(clause + ": the block and its first top-level window appeared between two looks, so "
                               "their order was not seen; run the check again");
    } else if (seen.block.state == BlockLook::Unusable) {
        verdicts.fail(clause + ": " + whyUnusable(seen.block));
    } else if (seen.order == Startup::BlockFirst) {
        verdicts.fail(clause + ": no top-level window within " + seconds(timeoutMs) +
                      "; the module finds a companion only by its top-level windows");
    } else if (seen.ended) {
        verdicts.warn(clause + ": not checked, it ended before it published a block or showed a window");
    } else {
        verdicts.fail(clause + ": neither a block nor a top-level window within " + seconds(timeoutMs));
    }
}

// Whether the block names a control window of the program: only then does the
// module post the stop request to it.
bool judgeControlWindow(Verdicts& verdicts, const BlockLook& block, DWORD processId) {
    const std::string clause = kControlWindow;
    if (block.state != BlockLook::Usable) {
        verdicts.warn(clause + ": not checked, there is no usable block");
        return false;
    }
    DWORD owner = 0;
    if (!IsWindow(block.controlWindow) || GetWindowThreadProcessId(block.controlWindow, &owner) == 0) {
        verdicts.fail(clause + " (" + hex(block.controlWindow) + ") is no window");
        return false;
    }
    if (owner != processId) {
        verdicts.fail(clause + " (" + hex(block.controlWindow) + ") belongs to process " + std::to_string(owner) +
                      " (" + processName(owner) + "), not to the program's process " + std::to_string(processId));
        return false;
    }
    verdicts.pass(clause + " (" + hex(block.controlWindow) + ") belongs to its process");
    return true;
}

// Calls the side's stop export once the program is idle, as a host calls it,
// and sees whether the program ends in time; ends it otherwise. notChecked says
// why the module cannot reach the program, if it cannot.
void judgeStop(Verdicts& verdicts, const Module& module, const CompanionCheck& check, HANDLE process,
               const char* notChecked) {
    WaitForInputIdle(process, check.timeoutMs);
    const ULONGLONG stoppedAt = GetTickCount64();
    check.active ? module.stopActive() : module.stopPassive();
    const std::string clause = std::string(kEnds) + " (" + (check.active ? "PlugInStopActive" : "PlugInStopPassive") +
                               ") within " + seconds(check.timeoutMs);
    if (notChecked != nullptr) {
        verdicts.warn(clause + ": not checked, " + notChecked);
    } else if (WaitForSingleObject(process, check.timeoutMs) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(process, &exitCode);
        verdicts.pass(clause + ": it ended after " + seconds(GetTickCount64() - stoppedAt) + ", exit code " +
                      std::to_string(exitCode));
    } else {
        verdicts.fail(clause + ": it still ran " + seconds(check.timeoutMs) +
                      " after the stop request; ended by the check");
    }
    if (!hasEnded(process)) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
    }
}

// Once the program has ended, a block still open under the name is held by
// another process: the check itself holds none.
void judgeNoBlockLeft(Verdicts& verdicts) {
    const ULONGLONG endedAt = GetTickCount64();
    bool blockLeft = true;
    while ((blockLeft = lookAtBlock().state != BlockLook::Absent) && GetTickCount64() - endedAt < kSettleMs) Sleep(20);
    if (blockLeft) {
        verdicts.fail(std::string(kNoBlockLeft) + ": a block named " + PLUGIN_SHARED_BLOCK_NAME + " is still open " +
                      seconds(kSettleMs) + " after it ended");
    } else {
        verdicts.pass(kNoBlockLeft);
    }
}

}  // namespace

int runCompanionCheck(const CompanionCheck& check) {
    const char* companion = check.active ? PLUGIN_SERVER_COMPANION : PLUGIN_CLIENT_COMPANION;
    if (GetFileAttributesA(check.program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "error: no program %s\n", check.program.c_str());
        return 2;
    }
    if (lookAtBlock().state != BlockLook::Absent) {
        fprintf(stderr, "error: a block named %s is open already: stop the companion that holds it first\n",
                PLUGIN_SHARED_BLOCK_NAME);
        return 2;
    }
    ScratchFolder scratch;  // declared first: removed after everything that uses its files
    if (!scratch.create() || !scratch.copy(check.modulePath, "Osvardi.dll") ||
        !scratch.copy(check.program, companion)) {
        return 2;
    }
    say("Checking " + check.program + " as the " + (check.active ? "active" : "passive") + " side's companion (" +
        companion + "), beside a copy of the module in " + scratch.path());

    Module module;
    if (!load(scratch.path() + "Osvardi.dll", module)) return 2;
    UniqueWindow hostWindow = createHostWindow();
    const Registration registration = registerWithModule(module, hostWindow.get());
    if (!registration.accepted()) {
        printRegistration(module, registration);
        return 2;
    }
    ensureSettingsKey();

    Verdicts verdicts;
    const PlugInStartInfo start = sampleStartInfo();
    const ULONGLONG startedAt = GetTickCount64();
    std::string boxText;
    if (check.active) {
        module.startActive(&start);
    } else {
        FailedStartBox box;
        module.startPassive(&start);
        boxText = box.text();
    }
    const DWORD processId = findStartedProgram(companion);
    UniqueHandle process(processId == 0 ? nullptr
                                        : OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION |
                                                          PROCESS_VM_READ,
                                                      FALSE, processId));
    if (!process) {
        verdicts.fail(std::string(kStarts) + ": no process of it after the start" +
                      (boxText.empty() ? "" : "; the module said \"" + boxText + "\""));
        for (const char* clause : {kBlockFirst, kControlWindow, kEnds, kNoBlockLeft}) {
            verdicts.warn(std::string(clause) + ": not checked, it did not run");
        }
        module.terminate();
        return verdicts.summarise();
    }

    const Startup seen = watchStartup(process.get(), processId, startedAt, check.timeoutMs);
    const std::string commandLine = commandLineOf(process.get());
    if (seen.ended) {
        DWORD exitCode = 0;
        GetExitCodeProcess(process.get(), &exitCode);
        verdicts.fail(std::string(kStarts) + ": it ended with exit code " + std::to_string(exitCode) + ", " +
                      seconds(seen.endedAt) + " after the start, before any stop request");
    } else {
        verdicts.pass(kStarts +
                      (commandLine.empty() ? std::string() : " " + commandLine) + " (process " +
                      std::to_string(processId) + ")");
    }
    judgeStartup(verdicts, seen, check.timeoutMs);
    const bool reachable = judgeControlWindow(verdicts, seen.ended ? BlockLook() : lookAtBlock(), processId) &&
                           seen.windowSeen && !seen.ended;

    judgeStop(verdicts, module, check, process.get(), reachable ? nullptr
                                                     : seen.ended ? "it had ended already"
                                                                  : "the module finds no top-level window and control "
                                                                    "window of it to post to");
    judgeNoBlockLeft(verdicts);
    module.terminate();

    return verdicts.summarise();
}

}  // namespace host
