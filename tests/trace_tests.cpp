// The module's trace as a host vendor reads it: off unless OSVARDI_TRACE=1 was
// in the environment at load, then one "Osvardi: " line per event. The lines
// are caught in this process as OutputDebugStringA raises them.
#include <mutex>

#include "test_support.h"

namespace {

using namespace testing_support;

// Collects every debug-output line this process writes while it lives.
class DebugOutput {
public:
    DebugOutput() : handler_(AddVectoredExceptionHandler(1, catchLine)) { current_ = this; }
    ~DebugOutput() {
        RemoveVectoredExceptionHandler(handler_);
        current_ = nullptr;
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // The lines that begin with `start`.
    std::vector<std::string> linesStarting(const std::string& start) const {
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            if (line.compare(0, start.size(), start) == 0) found.push_back(line);
        }
        return found;
    }
    bool has(const std::string& line) const {
        for (const std::string& seen : lines()) {
            if (seen == line) return true;
        }
        return false;
    }

private:
    static LONG CALLBACK catchLine(EXCEPTION_POINTERS* exception) {
        const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
        if (record.ExceptionCode != DBG_PRINTEXCEPTION_C || current_ == nullptr) return EXCEPTION_CONTINUE_SEARCH;
        const char* text = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
        size_t length = static_cast<size_t>(record.ExceptionInformation[0]);
        while (length > 0 && text[length - 1] == '\0') --length;
        std::lock_guard<std::mutex> lock(current_->mutex_);
        current_->lines_.emplace_back(text, length);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    static DebugOutput* current_;
    void* handler_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

DebugOutput* DebugOutput::current_ = nullptr;

class Trace : public CompanionTest {
protected:
    // The switch is read once, at load.
    void loadWithTrace(const char* value) {
        ScopedEnvironment trace("OSVARDI_TRACE", value);
        loaded_->reload();
    }
};

TEST_F(Trace, IsSilentUnlessSwitchedOnAtLoad) {
    for (const char* value : {"", "0", "yes"}) {
        if (*value != '\0') loadWithTrace(value);
        DebugOutput output;
        ScopedEnvironment late("OSVARDI_TRACE", "1");  // too late: read at load only
        PlugInInfo record = {};
        EXPECT_EQ(module().initialize(nullptr, &record), 0);
        EXPECT_EQ(module().stopActive(), 0);
        EXPECT_TRUE(output.linesStarting("Osvardi: ").empty()) << "OSVARDI_TRACE=" << value;
    }
}

TEST_F(Trace, RefusedRegistrationShowsTheRecordAndTheCode) {
    loadWithTrace("1");
    DebugOutput output;
    PlugInInfo record = {};
    record.recordSize = 40;
    record.interfaceVersion = 0x00020000;
    TestWindow window;
    ASSERT_EQ(module().initialize(window.get(), &record), 0);
    ASSERT_EQ(module().initialize(window.get(), nullptr), 0);
    EXPECT_EQ(output.lines(),
              (std::vector<std::string>{
                  "Osvardi: PlugInInitialize: window " + hexAddress(window.get()) + ", record " + hexAddress(&record) +
                      " (recordSize 40, interfaceVersion 0x20000)",
                  "Osvardi: PlugInInitialize: result 0, error code 4",
                  "Osvardi: PlugInInitialize: window " + hexAddress(window.get()) + ", record 0x0 (not readable)",
                  "Osvardi: PlugInInitialize: result 0, error code 4"}));
}

TEST_F(Trace, MissingCompanionNamesThePathAndTheError) {
    loadCopy("D:\\Traced\\Lonely", "Osvardi.dll");  // no companion beside it
    loadWithTrace("1");
    DebugOutput output;
    const PlugInStartInfo info = startInfo(192, 0, 2, 10, 0xE0010203u, 5000);
    ASSERT_EQ(module().startActive(&info), 1);
    EXPECT_EQ(output.lines(),
              (std::vector<std::string>{
                  "Osvardi: PlugInStartActive: record " + hexAddress(&info) +
                      " (hostAddress 192.0.2.10, launchValue 0xe0010203, launchNumber 5000)",
                  "Osvardi: PlugInStartActive: companion \"D:\\Traced\\Lonely\\Qorvsrv.dll\" not started: error 2 "
                  "(the file was not found)",
                  "Osvardi: PlugInStartActive: result 1, error code 0"}));
}

TEST_F(Trace, SuccessfulSessionTellsEveryStep) {
    deleteSettingsKey();
    loadWithTrace("1");
    DebugOutput output;
    TestWindow window;
    PlugInInfo record = {};
    record.recordSize = sizeof record;
    ASSERT_EQ(module().initialize(window.get(), &record), 1);
    CompanionReport report("traced-session");
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    ASSERT_EQ(module().startActive(&info), 1);
    ASSERT_TRUE(report.waitForLine("ready"));
    const int windows = topLevelWindowsOf(report.processId());
    ASSERT_EQ(module().stopActive(), 0);
    ASSERT_TRUE(report.waitForLine("exit"));
    ASSERT_TRUE(waitUntil([&] { return !processRuns(report.processId()); }, std::chrono::seconds(5)));
    ASSERT_EQ(module().stopPassive(), 1);  // the companion and its windows are gone
    ASSERT_EQ(module().stopPassive(), 0);
    ASSERT_EQ(module().terminate(), 1);

    const std::string process = std::to_string(report.processId());
    const std::vector<std::string> expected = {
        "Osvardi: PlugInInitialize: window " + hexAddress(window.get()) + ", record " + hexAddress(&record) +
            " (recordSize 56, interfaceVersion 0x0)",
        "Osvardi: PlugInInitialize: result 1, error code 0",
        "Osvardi: PlugInStartActive: record " + hexAddress(&info) + " (hostAddress 127.0.0.1, launchValue 0x1, launchNumber 2)",
        "Osvardi: PlugInStartActive: settings key \"HKLM\\" PLUGIN_SETTINGS_KEY "\" not opened: error 2 (the file was not found)",
        "Osvardi: PlugInStartActive: companion \"" + binDirectory() + "Qorvsrv.dll\" started: process " + process,
        "Osvardi: PlugInStartActive: result 1, error code 0",
        "Osvardi: PlugInStopActive: called",
        "Osvardi: PlugInStopActive: " + std::to_string(windows) + " top-level windows of process " + process + ", " +
            std::to_string(windows) + " stop requests posted",
        "Osvardi: PlugInStopActive: result 0, error code 0",
        "Osvardi: PlugInStopPassive: called",
        "Osvardi: PlugInStopPassive: 0 top-level windows of process " + process + ", 0 stop requests posted",
        "Osvardi: PlugInStopPassive: result 1, error code 0",
        "Osvardi: PlugInStopPassive: called",
        "Osvardi: PlugInStopPassive: already walked once in this load",
        "Osvardi: PlugInStopPassive: result 0, error code 0",
        "Osvardi: PlugInTerminate: called",
        "Osvardi: PlugInTerminate: result 1, error code 0"};
    EXPECT_EQ(output.lines(), expected);
}

}  // namespace
