#include "companion_check.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "block_look.h"
#include "check_names.h"
#include "companion_process.h"
#include "first_window_watch.h"
#include "load_error.h"
#include "module_starts.h"
#include "output.h"
#include "owners.h"
#include "plugin_module.h"
#include "program_output.h"
#include "settings.h"

namespace checker {
namespace {

using host::hex;
using host::hexDigits;
using host::say;
using host::UniqueHandle;

constexpr DWORD kSettleMs = 1000;  // how long an ended program's block may take to go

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

// The file name of a running process, or "?".
std::string processName(DWORD processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return "?";
    UniqueHandle owner(snapshot);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == processId) return entry.szExeFile;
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
    return host::utf8(text.data(), static_cast<int>(text.size()));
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
    std::string text() const {
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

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
                std::lock_guard<std::mutex> hold(lock_);
                // Read once, when it is there: a box that is being shown or
                // closed may have no text yet, or none any more.
                if (text_.empty() && text[0] != '\0') text_ = host::utf8FromAnsi(text, static_cast<int>(strlen(text)));
                if (!text_.empty()) PostMessageA(box, WM_COMMAND, IDOK, 0);
            }
            Sleep(50);
        }
    }
    std::atomic<bool> done_{false};
    mutable std::mutex lock_;
    std::string text_;
    std::thread watcher_;
};

// ---- the scratch folder ----

class ScratchFolder {
public:
    bool create() {
        char temp[MAX_PATH] = {};
        if (GetTempPathA(MAX_PATH, temp) == 0) return false;
        // A folder of this name may be one that a killed check left, its
        // process identifier in use again: ours is a new one, so that what
        // is removed at the end is only what this check put there.
        const std::string base = std::string(temp) + kScratchFolderPrefix + hexDigits(GetCurrentProcessId(), 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = base + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + "\\";
            if (CreateDirectoryA(path_.c_str(), nullptr)) return true;
            if (GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
        const DWORD error = GetLastError();
        fprintf(stderr, "error: cannot make a folder %s* (Windows error %lu)\n", base.c_str(), error);
        path_.clear();
        return false;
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

// What the check sees from the start until the program is up: its first
// top-level window and its block, and what the window hook found inside it at
// its first top-level window, which is the order of the two.
struct Startup {
    bool ended = false;
    bool windowSeen = false;
    BlockLook block;
    ULONGLONG windowAt = 0;  // ms after the start
    ULONGLONG blockAt = 0;
    ULONGLONG endedAt = 0;
    FirstWindowLook atFirstWindow;  // what the window hook saw inside it
};

// Watches the program come up until both its block and a top-level window are
// there, it ends, or the time is up.
Startup watchStartup(const StartedProgram& program, ULONGLONG startedAt, DWORD timeoutMs,
                     FirstWindowWatch& firstWindow) {
    const HANDLE process = program.process.get();
    const DWORD processId = program.processId;
    Startup seen;
    WindowCounter windows(processId);
    for (;;) {
        const bool hasWindow = windows.count() > 0;
        const BlockLook block = lookAtBlock();
        const ULONGLONG now = GetTickCount64() - startedAt;
        if (hasWindow && !seen.windowSeen) {
            seen.windowSeen = true;
            seen.windowAt = now;
        }
        // A block that names no window yet may be one that the program has
        // made and not yet written: it is looked at again until it names one.
        if (block.state != kBlockAbsent &&
            (seen.block.state != kBlockUsable || seen.block.controlWindow == nullptr)) {
            if (seen.block.state != kBlockUsable) seen.blockAt = now;
            seen.block = block;
        }
        // Up: the module finds it and the control window its block names.
        if (seen.windowSeen && block.state == kBlockUsable && block.controlWindow != nullptr) break;
        if (hasEnded(process)) {
            seen.ended = true;
            seen.endedAt = now;
            break;
        }
        if (now > timeoutMs) break;
        Sleep(10);
    }
    seen.atFirstWindow = firstWindow.lookAt(processId, program.threadId);
    return seen;
}

// ---- the clauses ----

struct Verdict {
    enum Kind { Pass, Fail, Warn } kind;
    std::string text;   // after the clause's name
    std::string after;  // a line of its own after the verdict, if not empty
};

Verdict passed(const std::string& text) { return {Verdict::Pass, text, {}}; }
Verdict failed(const std::string& text) { return {Verdict::Fail, text, {}}; }
Verdict warned(const std::string& text) { return {Verdict::Warn, text, {}}; }

// What the check has seen of the program so far; each clause reads what the
// clauses before it saw, and adds its own.
struct Run {
    Run(const CompanionCheck& check, const host::Module& module, ProgramOutput& output, ModuleStarts& starts)
        : check(check), module(module), output(output), starts(starts) {}
    const CompanionCheck& check;
    const host::Module& module;
    ProgramOutput& output;
    ModuleStarts& starts;  // what the module's starts created
    const char* companion = nullptr;  // the side's companion file name
    std::string secondModulePath;     // a second copy of the module beside it, loaded afresh for the early stop
    std::string startFailure;  // why no process of it came, when none did
    FirstWindowWatch* firstWindow = nullptr;
    StartedProgram program;  // the first start's
    HANDLE process = nullptr;
    DWORD processId = 0;
    Startup seen;
    BlockLook block;  // as the stop finds it
    bool controlWindowOwned = false;
    bool endedByCheck = false;
};

Verdict notRun(const Run&) {
    return warned(": not checked, it did not run");
}

Verdict judgeStarts(Run& run) {
    const std::string started = ": it was started (process " + std::to_string(run.processId) + ") and ";
    if (run.process == nullptr) return failed(": no process of it after the start; " + run.startFailure);
    if (run.seen.ended) {
        DWORD exitCode = 0;
        GetExitCodeProcess(run.process, &exitCode);
        return failed(started + "ended with exit code " + std::to_string(exitCode) + ", " + seconds(run.seen.endedAt) +
                      " after the start, before any stop request");
    }
    const std::string commandLine = commandLineOf(run.process);
    return passed((commandLine.empty() ? std::string() : " " + commandLine) + " (process " +
                  std::to_string(run.processId) + ")");
}

struct ThreadWindowSearch {
    DWORD processId, threadId;
    bool found;
};

BOOL CALLBACK findThreadWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<ThreadWindowSearch*>(context);
    DWORD owner = 0;
    search->found = GetWindowThreadProcessId(window, &owner) == search->threadId && owner == search->processId;
    return !search->found;
}

// Whether a thread of the process owns a top-level window (hidden ones count).
bool ownsTopLevelWindow(DWORD processId, DWORD threadId) {
    ThreadWindowSearch search = {processId, threadId, false};
    EnumWindows(findThreadWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A window of the process that is itself top-level: not message-only, no child.
bool isTopLevelWindowOf(HWND window, DWORD processId) {
    DWORD owner = 0;
    return window != nullptr && IsWindow(window) && GetWindowThreadProcessId(window, &owner) != 0 &&
           owner == processId && GetAncestor(window, GA_PARENT) == GetDesktopWindow();
}

Verdict judgeBlockFirst(Run& run) {
    if (run.process == nullptr) return notRun(run);
    const Startup& seen = run.seen;
    const DWORD timeoutMs = run.check.timeoutMs;
    const std::string block = seen.block.state == kBlockUsable
                                  ? "the block came " + seconds(seen.blockAt) + " after the start"
                              : seen.block.state == kBlockUnusable ? whyUnusable(seen.block)
                                                                        : "none came within " + seconds(timeoutMs);
    const std::string onlyFirstThread = ", and the check's window hook watches its first thread only";
    if (seen.atFirstWindow.laterThanAnotherThreads) {
        return warned(": not judged: another thread of it had a top-level window before its first thread made one" +
                      onlyFirstThread);
    }
    switch (seen.atFirstWindow.block) {
    case kBlockUsable:
        return passed("; the block is writable and at least 4 bytes");
    case kBlockUnusable: {
        BlockLook unusable;
        unusable.error = seen.atFirstWindow.error;
        return failed(": its first top-level window was created while " + whyUnusable(unusable));
    }
    case kBlockNotItsOwn:
        return failed(": its first top-level window was created while a block under the name was open that its "
                      "process held no handle of: another process had made it");
    case kBlockAbsent: {
        // A control window that is top-level is the first top-level window
        // itself when it is made before the block.
        const std::string control = isTopLevelWindowOf(seen.block.controlWindow, run.processId)
                                        ? "; the control window the block names (" + hex(seen.block.controlWindow) +
                                              ") is itself a top-level window"
                                        : "";
        return failed(": its first top-level window was created with no usable block; " + block + control);
    }
    }
    // The hook saw no first top-level window of it.
    if (seen.windowSeen) {
        if (!ownsTopLevelWindow(run.processId, run.program.threadId)) {
            return warned(": not judged: its top-level windows come from threads other than its first" +
                          onlyFirstThread);
        }
        return warned(": not judged: the order of the block and its first top-level window is seen only from "
                      "inside it, and " + run.firstWindow->whyNoLookInside());
    }
    if (seen.block.state == kBlockUnusable) return failed(": " + whyUnusable(seen.block));
    if (seen.block.state == kBlockUsable) {
        return failed(": no top-level window within " + seconds(timeoutMs) +
                      "; the module finds a companion only by its top-level windows");
    }
    if (seen.ended) return warned(": not checked, it ended before it published a block or created a window");
    return failed(": neither a block nor a top-level window within " + seconds(timeoutMs));
}

// Whether the block names a control window of the program: only then does the
// module post the stop request to it.
Verdict judgeControlWindow(Run& run) {
    if (run.process == nullptr) return notRun(run);
    run.block = run.seen.ended ? BlockLook() : lookAtBlock();
    if (run.block.state != kBlockUsable) return warned(": not checked, there is no usable block");
    const HWND control = run.block.controlWindow;
    DWORD owner = 0;
    if (!IsWindow(control) || GetWindowThreadProcessId(control, &owner) == 0) {
        return failed(" (" + hex(control) + ") is no window");
    }
    if (owner != run.processId) {
        return failed(" (" + hex(control) + ") belongs to process " + std::to_string(owner) + " (" +
                      processName(owner) + "), not to the program's process " + std::to_string(run.processId));
    }
    run.controlWindowOwned = true;
    return passed(" (" + hex(control) + ") belongs to its process");
}

// Why the module's stop cannot reach the program, in the terms of what the
// check saw; null when it can.
const char* whyUnreachable(const Run& run) {
    if (run.seen.ended) return "it had ended already";
    if (run.block.state != kBlockUsable) return "it published no usable block, so the module has no control window to post to";
    if (!run.controlWindowOwned) return "the block names no control window of its process, so the module posts nothing";
    if (!host::hasTopLevelWindow(run.processId)) {
        return "it owns no top-level window, and the module finds a companion by its top-level windows";
    }
    return nullptr;
}

// Calls the side's stop export once the program is idle, as a host calls it,
// and sees whether the program ends in time; ends it otherwise, and says so.
Verdict judgeEnds(Run& run) {
    if (run.process == nullptr) return notRun(run);
    const CompanionCheck& check = run.check;
    const char* unreachable = whyUnreachable(run);
    WaitForInputIdle(run.process, check.timeoutMs);
    const ULONGLONG stoppedAt = GetTickCount64();
    check.active ? run.module.stopActive() : run.module.stopPassive();
    const std::string stop = std::string(" (") + (check.active ? "PlugInStopActive" : "PlugInStopPassive") +
                             ") within " + seconds(check.stopTimeoutMs);
    Verdict verdict;
    if (unreachable != nullptr) {
        verdict = warned(stop + ": not checked, " + unreachable);
    } else if (WaitForSingleObject(run.process, check.stopTimeoutMs) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(run.process, &exitCode);
        verdict = passed(stop + ": it ended after " + seconds(GetTickCount64() - stoppedAt) + ", exit code " +
                         std::to_string(exitCode));
    } else {
        verdict = failed(stop + ": it still ran " + seconds(check.stopTimeoutMs) + " after the stop request");
    }
    if (!hasEnded(run.process)) {
        TerminateProcess(run.process, 1);
        WaitForSingleObject(run.process, INFINITE);
        run.endedByCheck = true;
        verdict.after = "The check ended the program (process " + std::to_string(run.processId) + "), which still ran.";
    }
    return verdict;
}

// Once the program has ended, a block still open under the name is held by
// another process: the check itself holds none.
Verdict judgeNoBlockLeft(Run& run) {
    if (run.process == nullptr) return notRun(run);
    if (run.seen.block.state == kBlockAbsent && run.block.state == kBlockAbsent) {
        return warned(": not checked, it published no block");
    }
    if (run.endedByCheck) return warned(": not checked, the check ended it, and the system closed its handles");
    const ULONGLONG endedAt = GetTickCount64();
    bool blockLeft = true;
    while ((blockLeft = lookAtBlock().state != kBlockAbsent) && GetTickCount64() - endedAt < kSettleMs) Sleep(20);
    if (blockLeft) {
        return failed(std::string(": a block named ") + PLUGIN_SHARED_BLOCK_NAME + " is still open " +
                      seconds(kSettleMs) + " after it ended");
    }
    return passed("");
}

// Starts the side's companion through `module`, lending it the program output;
// reads and closes the box of a failed passive start. The started program, if any.
StartedProgram startThrough(const host::Module& module, Run& run, std::string& boxText) {
    const PlugInStartInfo start = host::sampleStartInfo();
    ProgramOutput::Lent lent(run.output);
    run.starts.takeStarted();
    if (run.check.active) {
        module.startActive(&start);
    } else {
        FailedStartBox box;
        module.startPassive(&start);
        boxText = box.text();
    }
    return run.starts.takeStarted();
}

bool namesWindowOf(const BlockLook& look, DWORD processId) {
    DWORD owner = 0;
    return look.state == kBlockUsable && IsWindow(look.controlWindow) &&
           GetWindowThreadProcessId(look.controlWindow, &owner) != 0 && owner == processId;
}

// A host may stop a companion as soon as it is started: from the moment its
// block names its control window the module reaches it, top-level window or
// not. A fresh load of the module (the passive stop acts once per load) starts
// the program again, and the stop comes the moment the block names its window.
Verdict judgeEndsWhenStoppedAtOnce(Run& run) {
    if (run.process == nullptr) return notRun(run);
    if (!run.controlWindowOwned) return warned(": not checked, its block names no control window of its process");
    host::Module module;
    if (!host::load(run.secondModulePath, module) || !run.starts.watch(module.library.get())) {
        return warned(": not checked, a second load of the module failed");
    }
    host::UniqueWindow hostWindow = host::createHostWindow();
    host::registerWithModule(module, hostWindow.get());
    std::string boxText;
    const StartedProgram program = startThrough(module, run, boxText);
    const DWORD processId = program.processId;
    const HANDLE process = program.process.get();
    if (process == nullptr) return warned(": not checked, no process of it after a second start");

    const CompanionCheck& check = run.check;
    const ULONGLONG startedAt = GetTickCount64();
    bool named = false;
    while (!(named = namesWindowOf(lookAtBlock(), processId)) && !hasEnded(process) &&
           GetTickCount64() - startedAt < check.timeoutMs) {
        Sleep(0);
    }
    Verdict verdict;
    if (named) {
        const ULONGLONG stoppedAt = GetTickCount64();
        check.active ? module.stopActive() : module.stopPassive();
        const std::string stop = " (" + seconds(stoppedAt - startedAt) + " after a second start, " +
                                 (host::hasTopLevelWindow(processId) ? "with" : "before") +
                                 " a top-level window) within " + seconds(check.stopTimeoutMs);
        if (WaitForSingleObject(process, check.stopTimeoutMs) == WAIT_OBJECT_0) {
            verdict = passed(stop + ": it ended after " + seconds(GetTickCount64() - stoppedAt));
        } else {
            verdict = failed(stop + ": it still ran " + seconds(check.stopTimeoutMs) + " after the stop request");
        }
    } else {
        verdict = warned(hasEnded(process) ? ": not checked, it ended on its own after a second start"
                                                 : ": not checked, after a second start its block named no window of "
                                                   "it within " + seconds(check.timeoutMs));
    }
    if (!hasEnded(process)) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        verdict.after = "The check ended the program (process " + std::to_string(processId) + "), which still ran.";
    }
    module.terminate();
    return verdict;
}

// The clauses of the companion contract, in the order they are judged. A clause
// is one row: its name, the judge that reads what the run has seen, and what
// to do when it fails.
struct Clause {
    const char* name;
    Verdict (*judge)(Run&);
    const char* whatToDo;
};
constexpr char kContract[] = " (\"The contract\" in docs/companion-authors.md)";
const Clause kClauses[] = {
    {"starts from the module's command line", judgeStarts,
     "take the module's command line and run until the stop request, point 1"},
    {"publishes the block before its first top-level window", judgeBlockFirst,
     "publish the block before any top-level window, the control window included: make the control window a "
     "message-only window (parent HWND_MESSAGE), which is no top-level window; a top-level control window, hidden "
     "or not, comes after the block (create the mapping first, then the window, then write its handle into the "
     "block), point 3"},
    {"the control window named in the block", judgeControlWindow,
     "put the handle of a window of its own process (a message-only window will do) in bytes 0-3 of the block, "
     "point 3"},
    {"ends after the stop request", judgeEnds, "end on the first WM_USER posted to the control window, point 5"},
    {"leaves no block behind once it has ended", judgeNoBlockLeft, "close the block when it stops, point 5"},
    {"ends when stopped the moment its block names its control window", judgeEndsWhenStoppedAtOnce,
     "serve the control window's messages from the moment the block names it, points 3 and 5"},
};

// The next step after a FAIL: the clause's own, and for a program that would
// not start as this side's companion, the other side.
std::string whatToDo(const Clause& clause, const Run& run) {
    std::string step = std::string("  what to do: ") + clause.whatToDo + kContract;
    if (clause.judge == judgeStarts) {
        step += run.check.active ? "; a client companion (Qorvclt.dll) is checked with --side passive"
                                 : "; a server companion (Qorvsrv.dll) is checked with --side active";
    }
    return step + ".";
}

// Why the start made no process: the code the passive start's box shows, or
// for the silent active start the code of the same process creation, tried here.
std::string whyNotStarted(const std::string& boxText, const std::string& companionPath) {
    const std::string shown = "Error Code is ";
    if (boxText.compare(0, shown.size(), shown) == 0) {
        const DWORD code = static_cast<DWORD>(strtoul(boxText.c_str() + shown.size(), nullptr, 10));
        return "the module said \"" + boxText + "\": " + host::startError(code);
    }
    std::string commandLine = "\"" + companionPath + "\" 0 0 0";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &created)) {
        return "starting it as the module does gives " + host::startError(GetLastError());
    }
    TerminateProcess(created.hProcess, 1);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return "the module started none, though the check could start it (run the check with --trace)";
}

// A line when the program's width is not this check's, whose module starts it.
void noteWidth(const std::string& program) {
    const int own = sizeof(void*) == 8 ? 64 : 32;
    const int width = host::imageWidthOfFile(program);
    if (width == 0) {
        say("Note: it is no Windows program image, so the module cannot start it.");
    } else if (width != own) {
        say("Note: it is a " + std::to_string(width) + "-bit program and this check runs the " + std::to_string(own) +
            "-bit module. A companion of either width works with a module of either width, but 32-bit Windows "
            "(and a 32-bit Wine prefix) cannot start a 64-bit program; the " + std::to_string(width) +
            "-bit drop's check-companion.exe checks it with its own width.");
    }
}

}  // namespace

int runCompanionCheck(const CompanionCheck& check) {
    const char* companion = check.active ? PLUGIN_SERVER_COMPANION : PLUGIN_CLIENT_COMPANION;
    if (GetFileAttributesA(check.program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "error: no program %s\n", check.program.c_str());
        return 2;
    }
    // A companion that has just ended may hold its block a moment longer.
    const ULONGLONG lookedFrom = GetTickCount64();
    while (lookAtBlock().state != kBlockAbsent && GetTickCount64() - lookedFrom < kSettleMs) Sleep(20);
    if (lookAtBlock().state != kBlockAbsent) {
        fprintf(stderr, "error: a block named %s is open already: stop the companion that holds it first\n",
                PLUGIN_SHARED_BLOCK_NAME);
        return 2;
    }
    if (GetFileAttributesA(check.modulePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "error: no module at %s: put Osvardi.dll beside check-companion.exe, or name it with --module PATH\n",
                check.modulePath.c_str());
        return 2;
    }
    ScratchFolder scratch;  // declared first: removed after everything that uses its files
    // The second copy's name differs only so that it loads afresh: the module's
    // file name plays no part in what it does.
    if (!scratch.create() || !scratch.copy(check.modulePath, "Osvardi.dll") ||
        !scratch.copy(check.modulePath, "Osvardi-again.dll") || !scratch.copy(check.program, companion)) {
        return 2;
    }
    say("Checking " + check.program + " as the " + (check.active ? "active" : "passive") + " side's companion (" +
        companion + "), beside a copy of the module in " + scratch.path());
    noteWidth(check.program);

    ModuleStarts starts;  // its job ends what the check started, after the module is gone
    host::Module module;
    if (!host::load(scratch.path() + "Osvardi.dll", module)) return 2;
    if (!starts.watch(module.library.get())) {
        fprintf(stderr, "error: the module %s imports no CreateProcessW from kernel32, through which the check "
                        "watches the program it starts\n", check.modulePath.c_str());
        return 2;
    }
    host::UniqueWindow hostWindow = host::createHostWindow();
    const host::Registration registration = host::registerWithModule(module, hostWindow.get());
    if (!registration.accepted()) {
        host::printRegistration(module, registration);
        return 2;
    }
    host::ensureSettingsKey();

    ProgramOutput output;
    Run run(check, module, output, starts);
    run.companion = companion;
    run.secondModulePath = scratch.path() + "Osvardi-again.dll";
    FirstWindowWatch firstWindow(host::imageWidthOfFile(check.program), starts.job());
    run.firstWindow = &firstWindow;
    starts.watchFirstWindowOfNextStart(&firstWindow);
    std::string boxText;
    run.program = startThrough(module, run, boxText);
    const ULONGLONG startedAt = GetTickCount64();  // it runs from here
    run.process = run.program.process.get();
    run.processId = run.program.processId;
    if (run.process == nullptr) {
        run.startFailure = whyNotStarted(boxText, scratch.path() + companion);
    } else {
        run.seen = watchStartup(run.program, startedAt, check.timeoutMs, firstWindow);
    }

    int failing = 0;
    for (const Clause& clause : kClauses) {
        const Verdict verdict = clause.judge(run);
        const char* kind = verdict.kind == Verdict::Pass ? "PASS" : verdict.kind == Verdict::Fail ? "FAIL" : "WARN";
        // A FAIL and what to do next are written at once: no relayed line of
        // the program comes between them.
        const std::string line = std::string(kind) + "  " + clause.name + verdict.text;
        say(verdict.kind == Verdict::Fail ? line + "\n" + whatToDo(clause, run) : line);
        if (!verdict.after.empty()) say(verdict.after);
        failing += verdict.kind == Verdict::Pass ? 0 : 1;
    }
    module.terminate();
    output.finish();

    const int total = static_cast<int>(sizeof kClauses / sizeof kClauses[0]);
    say(failing == 0   ? std::string("Every clause passes.")
        : failing == 1 ? "1 of " + std::to_string(total) + " clauses does not pass."
                       : std::to_string(failing) + " of " + std::to_string(total) + " clauses do not pass.");
    return failing == 0 ? 0 : 1;
}

}  // namespace checker
