// The module's trace as a host vendor reads it: off unless OSVARDI_TRACE=1 was
// in the environment at load, then one "Osvardi: " line per event. The lines
// are caught in this process as OutputDebugStringA raises them.
#include <climits>

#include "cases/trace_cases.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// A test that wants lines switches the trace on with reloadWithTrace first, because the switch is
// read at load, and creates its DebugOutput before the calls whose lines it checks. Comparing
// output.lines() pins the full list and its order, so an added, missing or moved line fails;
// output.has() looks for one line among others.
class Trace : public CompanionTest {};

// What only the run knows, for the tables' placeholders.
struct Values {
    std::string window, record, startRecord, narrowBuffer, wideBuffer, process, directory, windows;
};

std::string traceLine(const char* pattern, const Values& v) {
    const TraceValues values = {v.window.c_str(),     v.record.c_str(),  v.startRecord.c_str(), v.narrowBuffer.c_str(),
                                v.wideBuffer.c_str(), v.process.c_str(), v.directory.c_str(),   v.windows.c_str()};
    char line[1024];
    expandTraceLine(line, sizeof line, pattern, &values);
    return line;
}

std::vector<std::string> traceLines(const char* const* patterns, size_t count, const Values& values) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) lines.push_back(traceLine(patterns[i], values));
    return lines;
}

TEST_F(Trace, IsSilentUnlessSwitchedOnAtLoad) {
    for (const char* value : {"", "0", "yes"}) {
        if (*value != '\0') reloadWithTrace(value);
        DebugOutput output;
        ScopedEnvironment late("OSVARDI_TRACE", "1");  // too late: read at load only
        PlugInInfo record = {};
        EXPECT_EQ(module().initialize(nullptr, &record), 0);
        EXPECT_EQ(module().stopActive(), 0);
        // A failed call is silent too: the settings key is not there to open.
        deleteSettingsKey();
        CompanionReport report(std::string("silent-") + value);
        const PlugInStartInfo info = startInfo(1, 1, 1, 1, 1, 1);
        EXPECT_EQ(module().startActive(&info), 1);
        EXPECT_TRUE(report.waitForLine("ready"));
        EXPECT_TRUE(output.linesStarting("Osvardi: ").empty()) << "OSVARDI_TRACE=" << value;
    }
}

TEST_F(Trace, RefusedRegistrationShowsTheRecordAndTheCode) {
    reloadWithTrace("1");
    DebugOutput output;
    PlugInInfo record = {};
    record.recordSize = 40;
    record.interfaceVersion = 0x00020000;
    TestWindow window;
    ASSERT_EQ(module().initialize(window.get(), &record), 0);
    ASSERT_EQ(module().initialize(window.get(), nullptr), 0);
    Values values;
    values.window = hexAddress(window.get());
    values.record = hexAddress(&record);
    EXPECT_EQ(output.lines(), traceLines(OSVARDI_TRACE_LINES(kRefusedRegistrationLines), values));
}

// A faulty host that changes its record while the module is in the call, here
// from its own debug-output handler as the call's first line is written: the
// line and what the module did must agree, because both come from one reading.
TEST_F(Trace, LinesAgreeWithTheOutcomeWhenTheHostChangesItsRecordDuringTheCall) {
    reloadWithTrace("1");
    DebugOutput output;
    const std::string entry = OSVARDI_TRACE_INITIALIZE_ENTRY;
    TestWindow window;

    PlugInInfo record = {};
    record.recordSize = sizeof record;
    output.onLine([&](const std::string& line) {
        if (line.compare(0, entry.size(), entry) == 0) record.recordSize = 40;  // too small, were it read again
    });
    ASSERT_EQ(module().initialize(window.get(), &record), 1);
    EXPECT_EQ(record.moduleValue1, 0xFFFFFFFFu) << "answered as the line says";
    EXPECT_EQ(record.recordSize, 40u) << "the host's own field is not written back";
    Values values;
    values.window = hexAddress(window.get());
    values.record = hexAddress(&record);
    EXPECT_TRUE(output.has(traceLine(kChangedRecordLines[0], values)));
    EXPECT_TRUE(output.has(traceLine(kChangedRecordLines[1], values)));

    CompanionReport report("changed-record");
    PlugInStartInfo info = startInfo(192, 0, 2, 10, 0xE0010203u, 5000);
    const std::string start = OSVARDI_TRACE_START_PASSIVE_ENTRY;
    output.onLine([&](const std::string& line) {
        if (line.compare(0, start.size(), start) == 0) info = startInfo(127, 0, 0, 1, 0x1F, 7);
    });
    ASSERT_EQ(module().startPassive(&info), 1);
    output.onLine(nullptr);
    ASSERT_TRUE(report.waitForLine("ready"));
    values.startRecord = hexAddress(&info);
    EXPECT_TRUE(output.has(traceLine(kChangedRecordLines[2], values)));
    EXPECT_EQ(readHostIp().data, std::string("192.0.2.10\0", 11));
    EXPECT_EQ(report.value("command-line"), "\"" + binDirectory() + "Qorvclt.dll\" e0010203 5000");
}

// Every number a host chooses, at its extremes, is written whole; the checking
// build stops at any digit written past its room.
TEST_F(Trace, HostChosenNumbersAtTheirExtremesAreWrittenWhole) {
    reloadWithTrace("1");
    DebugOutput output;
    TestWindow window;
    PlugInInfo record = {};
    record.recordSize = 0xFFFFFFFFu;
    record.interfaceVersion = 0xFFFFFFFFu;
    EXPECT_EQ(module().initialize(window.get(), &record), 0);
    EXPECT_EQ(module().getErrorMsg(0xFFFFFFFFu), 1);
    char text[4];
    EXPECT_GT(module().getErrorTextA(0xFFFFFFFFu, text, INT_MIN), 0);
    wchar_t wide[4];
    EXPECT_GT(module().getErrorTextW(0x80000000u, wide, -1), 0);
    CompanionReport report("extremes");
    const PlugInStartInfo info = startInfo(255, 255, 255, 255, 0xFFFFFFFFu, 65535);
    EXPECT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));

    Values values;
    values.window = hexAddress(window.get());
    values.record = hexAddress(&record);
    values.narrowBuffer = hexAddress(text);
    values.wideBuffer = hexAddress(wide);
    values.startRecord = hexAddress(&info);
    for (const std::string& line : traceLines(OSVARDI_TRACE_LINES(kExtremesLines), values)) {
        EXPECT_TRUE(output.has(line)) << line;
    }
}

TEST_F(Trace, MissingCompanionNamesThePathAndTheError) {
    loadCopy(OSVARDI_TRACE_LONELY_DIRECTORY, "Osvardi.dll");  // no companion beside it
    reloadWithTrace("1");
    DebugOutput output;
    const PlugInStartInfo info = startInfo(192, 0, 2, 10, 0xE0010203u, 5000);
    ASSERT_EQ(module().startActive(&info), 1);
    Values values;
    values.startRecord = hexAddress(&info);
    EXPECT_EQ(output.lines(), traceLines(OSVARDI_TRACE_LINES(kMissingCompanionLines), values));
}

TEST_F(Trace, SuccessfulSessionTellsEveryStep) {
    // The companion counts the requests and stays, so that every window the
    // walk counted is still there when it reaches it; the test ends it.
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    deleteSettingsKey();
    reloadWithTrace("1");
    DebugOutput output;
    TestWindow window;
    PlugInInfo record = {};
    record.recordSize = sizeof record;
    ASSERT_EQ(module().initialize(window.get(), &record), 1);
    CompanionReport report("traced-session");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    // Wine gives a process with a window a second one of its own (its input method's).
    const int windows = topLevelWindowsOf(report.processId());
    ASSERT_GE(windows, 2);
    ASSERT_EQ(module().stopActive(), 0);
    // Ceilings only, for a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return report.stopRequests() == windows; }, std::chrono::seconds(30)));
    endChildProcesses();
    ASSERT_TRUE(waitUntil([&] { return !processRuns(report.processId()); }, std::chrono::seconds(30)));
    ASSERT_EQ(module().stopPassive(), 1);  // the companion and its windows are gone
    ASSERT_EQ(module().stopPassive(), 0);
    ASSERT_EQ(module().terminate(), 1);
    ASSERT_EQ(module().showCredits(), 1);

    Values values;
    values.window = hexAddress(window.get());
    values.record = hexAddress(&record);
    values.startRecord = hexAddress(&info);
    values.directory = binDirectory();
    values.process = std::to_string(report.processId());
    values.windows = std::to_string(windows);
    const std::vector<std::string> expected = traceLines(OSVARDI_TRACE_LINES(kSessionLines), values);
    EXPECT_EQ(output.lines(), expected);
}

}  // namespace

namespace {

using namespace testing_support;

// What Windows answers when the receiving thread's queue holds its 10,000
// posted messages; Wine sets no such limit (20,000 were posted in one queue).
BOOL WINAPI postMessageToAFullQueue(HWND, UINT, WPARAM, LPARAM) {
    // The module reports the thread's last error after a failed post, so the code must be set
    // before returning FALSE. It is the 1816 looked for in the walk test.
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
}

// What TlsSetValue answers for a slot that is not allocated, for instance one a
// host has freed.
BOOL WINAPI setValueOfAFreedSlot(DWORD, void*) {
    // This is the error 87 in the expected "TlsSetValue failed" lines.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// A host thread's hook that refuses every window, so a box cannot be created.
LRESULT CALLBACK refuseWindows(int code, WPARAM wParam, LPARAM lParam) {
    // A nonzero answer to HCBT_CREATEWND makes Windows abandon the creation; other hook codes are
    // passed along unchanged.
    return code == HCBT_CREATEWND ? 1 : CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(Trace, StopWithNoCompanionLaunchedSaysSo) {
    reloadWithTrace("1");
    DebugOutput output;
    ASSERT_EQ(module().stopActive(), 0);
    ASSERT_EQ(module().stopPassive(), 1);
    EXPECT_EQ(output.lines(), traceLines(OSVARDI_TRACE_LINES(kNoCompanionStopLines), Values()));
}

TEST_F(Trace, WalkCountsWindowsAndPostedRequests) {
    ScopedEnvironment keep("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    ScopedEnvironment extra("OSVARDI_COMPANION_EXTRA_WINDOWS", "1");  // two windows of its own at least
    reloadWithTrace("1");
    CompanionReport report("traced-two-windows");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    const int windows = topLevelWindowsOf(report.processId());
    ASSERT_GE(windows, 2);
    const std::string process = std::to_string(report.processId());
    {
        DebugOutput output;
        ASSERT_EQ(module().stopActive(), 0);
        Values values;
        values.process = process;
        values.windows = std::to_string(windows);
        EXPECT_TRUE(output.has(traceLine(OSVARDI_TRACE_WALK_LINE, values)));
        EXPECT_TRUE(waitUntil([&] { return report.stopRequests() == windows; }, std::chrono::seconds(5)));
    }
    {
        ImportReplacement fullQueue(loaded_->handle(), "PostMessageA",
                                    reinterpret_cast<void*>(postMessageToAFullQueue));
        DebugOutput output;
        ASSERT_EQ(module().stopActive(), 0);
        const std::vector<std::string> failed = output.linesStarting(OSVARDI_TRACE_REQUEST_NOT_POSTED_ENTRY);
        ASSERT_EQ(failed.size(), static_cast<size_t>(windows));
        EXPECT_NE(failed[0].find(OSVARDI_TRACE_REQUEST_NOT_POSTED), std::string::npos) << failed[0];
        Values values;
        values.process = process;
        values.windows = std::to_string(windows);
        EXPECT_TRUE(output.has(traceLine(OSVARDI_TRACE_WALK_NONE_POSTED_LINE, values)));
    }
    Sleep(300);
    EXPECT_EQ(report.stopRequests(), windows) << "no request went out while posting failed";
}

TEST_F(Trace, StopBeforeTheFirstTopLevelWindowAsksTheControlWindow) {
    ScopedEnvironment delay("OSVARDI_COMPANION_FIRST_WINDOW_DELAY", "4000");
    reloadWithTrace("1");
    CompanionReport report("traced-before-first-window");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(module().startPassive(&info), 1);
    ASSERT_TRUE(waitUntil([&] { return blockNamesControlWindowOf(report.processId()); }, std::chrono::seconds(5)));
    ASSERT_EQ(topLevelWindowsOf(report.processId()), 0);
    DebugOutput output;
    ASSERT_EQ(module().stopPassive(), 1);
    ASSERT_TRUE(report.waitForLine("exit", std::chrono::seconds(2)));
    Values values;
    values.process = std::to_string(report.processId());
    EXPECT_EQ(output.lines(), traceLines(OSVARDI_TRACE_LINES(kBeforeFirstWindowLines), values));
}

TEST_F(Trace, BoxThatCannotBeShownGetsALine) {
    loadCopy(OSVARDI_TRACE_LONELY_DIRECTORY, "Osvardi.dll");  // no companion beside it
    reloadWithTrace("1");
    HHOOK hook = SetWindowsHookExA(WH_CBT, refuseWindows, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    DebugOutput output;
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    const int32_t result = module().startPassive(&info);
    UnhookWindowsHookEx(hook);
    ASSERT_EQ(result, 1);
    EXPECT_TRUE(output.has(OSVARDI_TRACE_BOX_LINE));
    // Wine's code here is 1400 (no such window); Windows documents none.
    EXPECT_EQ(output.linesStarting(OSVARDI_TRACE_BOX_NOT_SHOWN).size(), 1u);
}

TEST_F(Trace, ContextThatCannotBeEnteredGetsALine) {
    reloadWithTrace("1");
    ImportReplacement freedSlot(loaded_->handle(), "TlsSetValue", reinterpret_cast<void*>(setValueOfAFreedSlot));
    DebugOutput output;
    EXPECT_EQ(module().getLastError(), 0);
    EXPECT_EQ(output.lines(), traceLines(OSVARDI_TRACE_LINES(kContextNotEnteredLines), Values()));
}

// Entering worked and leaving does not: the slot was freed in between.
BOOL WINAPI setValueUntilTheSlotIsFreed(DWORD slot, void* value) {
    // Entering stores a non-null value and leaving stores null, so the value tells the two apart.
    // The TlsSetValue called here is the test's own import, not the module's replaced one.
    return value != nullptr ? TlsSetValue(slot, value) : setValueOfAFreedSlot(slot, value);
}

TEST_F(Trace, ContextThatCannotBeLeftGetsALine) {
    reloadWithTrace("1");
    ImportReplacement freedSlot(loaded_->handle(), "TlsSetValue", reinterpret_cast<void*>(setValueUntilTheSlotIsFreed));
    DebugOutput output;
    EXPECT_EQ(module().getLastError(), 0);
    EXPECT_EQ(output.lines(), traceLines(OSVARDI_TRACE_LINES(kContextNotLeftLines), Values()));
}

// Outside its context the module has no directory to look in, no name for its
// box and no string table: the start launches nothing and its box has no
// caption, and a text asked for is empty.
TEST_F(Trace, StartOutsideTheContextLaunchesNothing) {
    reloadWithTrace("1");
    ImportReplacement freedSlot(loaded_->handle(), "TlsSetValue", reinterpret_cast<void*>(setValueOfAFreedSlot));
    DebugOutput output;
    const std::vector<SeenBox> boxes = boxesOfAFailedPassiveStart(module());
    EXPECT_EQ(runningChildCompanions(), 0);
    EXPECT_TRUE(output.has(OSVARDI_TRACE_OUTSIDE_CONTEXT_LINE));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error Code is 6!");
    EXPECT_EQ(boxes[0].caption, "");
    wchar_t text[64] = L"unchanged";
    EXPECT_EQ(module().getErrorTextW(PlugInErrorNone, text, 64), 0);
    EXPECT_EQ(text[0], L'\0');
}

}  // namespace
