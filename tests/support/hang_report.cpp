// A test that hangs is ended by ctest at its timeout with no word of where it
// stood. Every test program watches its tests from a thread of its own: a test
// that still runs after 30 s is reported on standard error with what in the
// process can hold it. A message box (a start that failed waits in the
// module's) is named and closed, so that the test goes on and fails with what
// it expected; the running child processes are named, since a test that waits
// for none of those is waiting inside a call.
#include <windows.h>

#include <stdio.h>

#include <atomic>
#include <mutex>
#include <string>

#include "test_support.h"

namespace testing_support {
namespace {

constexpr DWORD kReportAfterMs = 30000;  // half the tests' minute: time is left to end

void reportOpenBox() {
    HWND box = findOwnMessageBox();
    if (box == nullptr) {
        fprintf(stderr, "hang report: no message box of this process is open\n");
        return;
    }
    const SeenBox seen = readMessageBox(box);
    fprintf(stderr, "hang report: a message box \"%s: %s\" is open; closing it\n", seen.caption.c_str(), seen.text.c_str());
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

void reportChildProcesses() {
    int children = 0;
    forEachChildProcess(GetCurrentProcessId(), {}, [&](HANDLE process) {
        char path[MAX_PATH] = {};
        DWORD length = sizeof path;
        if (!QueryFullProcessImageNameA(process, 0, path, &length)) lstrcpyA(path, "(name not known)");
        fprintf(stderr, "hang report: child process %lu runs: %s\n", GetProcessId(process), path);
        ++children;
    });
    if (children == 0) fprintf(stderr, "hang report: no child process of this one runs\n");
}

struct WatchedTest {
    std::atomic<unsigned> generation{0};  // odd while a test runs
    std::atomic<bool> programEnds{false};
    std::mutex lock;
    std::string name;
};
WatchedTest& watchedTest() {
    static WatchedTest test;
    return test;
}

void report(WatchedTest& test) {
    std::string name;
    {
        std::lock_guard<std::mutex> hold(test.lock);
        name = test.name;
    }
    fprintf(stderr, "hang report: %s still runs after %lu s\n", name.c_str(), kReportAfterMs / 1000);
    reportOpenBox();
    reportChildProcesses();
    fflush(stderr);
}

DWORD WINAPI watch(void*) {
    WatchedTest& test = watchedTest();
    while (!test.programEnds) {
        const unsigned generation = test.generation;
        auto same = [&] { return test.generation == generation && !test.programEnds; };
        for (DWORD waited = 0; waited < kReportAfterMs && same(); waited += 100) Sleep(100);
        if (!same() || generation % 2 == 0) continue;
        report(test);
        // Each later box of this test is closed too, so that it can end.
        while (same()) {
            if (findOwnMessageBox() != nullptr) reportOpenBox();
            Sleep(100);
        }
    }
    return 0;
}

class HangReport : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& info) override {
        WatchedTest& test = watchedTest();
        {
            std::lock_guard<std::mutex> hold(test.lock);
            test.name = std::string(info.test_suite_name()) + "." + info.name();
        }
        ++test.generation;
        // Started with the first test, before any test measures the process's
        // threads and handles, and kept until the last has ended.
        if (thread_ == nullptr) thread_ = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr);
    }
    void OnTestEnd(const ::testing::TestInfo&) override { ++watchedTest().generation; }
    // Ended before the program exits: under Wine, a short test program that
    // exited with this thread still running now and then crashed at its exit.
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        if (thread_ == nullptr) return;
        watchedTest().programEnds = true;
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        thread_ = nullptr;
    }

private:
    HANDLE thread_ = nullptr;
};

// Listeners are owned by GoogleTest once appended.
const bool kHangReportInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangReport);
    return true;
}();

}  // namespace
}  // namespace testing_support
