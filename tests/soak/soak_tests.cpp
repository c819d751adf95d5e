// Soak: many load/register/unload cycles and many start/stop cycles of each side,
// with the process's handles, private committed bytes and threads measured before
// and after (each must stay flat) and the module checked unloaded after every
// FreeLibrary.
//
//   soak_tests [--load-cycles N] [--start-cycles M] [gtest flags]
// ctest runs a bounded version; scripts/soak.sh the full one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "process_metrics.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

int g_loadCycles = 100;
int g_startCycles = 20;

// Private memory may grow by a heap block or two as Wine's own caches fill;
// a leak of even 64 bytes per cycle goes past this over the full run.
constexpr uint64_t kPrivateBytesSlack = 64 * 1024;

void print(const char* what, const process_metrics::Snapshot& before, const process_metrics::Snapshot& after) {
    printf("%s: handles %lld -> %lld, private bytes %llu -> %llu, threads %d -> %d\n", what,
           static_cast<long long>(before.handles), static_cast<long long>(after.handles),
           static_cast<unsigned long long>(before.privateBytes), static_cast<unsigned long long>(after.privateBytes),
           before.threads, after.threads);
}

void expectFlat(const process_metrics::Snapshot& before, const process_metrics::Snapshot& after) {
    EXPECT_EQ(after.handles, before.handles) << "handles";
    EXPECT_EQ(after.threads, before.threads) << "threads";
    EXPECT_LE(after.privateBytes, before.privateBytes + kPrivateBytesSlack) << "private committed bytes";
}

// Runs a few cycles to warm up, measures, runs `cycles` more and measures again.
void soak(const char* what, int warmUps, int cycles, const std::function<std::string()>& oneCycle) {
    for (int i = 0; i < warmUps; ++i) ASSERT_EQ(oneCycle(), "") << what << ", warm-up " << i;
    const process_metrics::Snapshot before = process_metrics::take();
    for (int i = 0; i < cycles; ++i) ASSERT_EQ(oneCycle(), "") << what << ", cycle " << i;
    const process_metrics::Snapshot after = process_metrics::take();
    print(what, before, after);
    expectFlat(before, after);
}

PlugInInfo validRecord() {
    PlugInInfo info = {};
    info.recordSize = sizeof info;
    info.interfaceVersion = PlugInInterfaceVersion;
    return info;
}

// One load of the module, registered with our window; "" when it went as expected.
std::string loadRegisterUnload(HWND window) {
    const std::string path = modulePath();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) return "LoadLibrary failed with " + std::to_string(GetLastError());
    auto initialize = reinterpret_cast<PlugInInitializeFn>(reinterpret_cast<void*>(GetProcAddress(module, "PlugInInitialize")));
    PlugInInfo info = validRecord();
    const int32_t result = initialize != nullptr ? initialize(window, &info) : -1;
    FreeLibrary(module);
    if (result != 1) return "PlugInInitialize returned " + std::to_string(result);
    if (process_metrics::moduleMapped(path.c_str())) return "the module is still mapped after FreeLibrary";
    return std::string();
}

TEST(Soak, LoadRegisterUnloadCycles) {
    TestWindow window;
    soak("load/register/unload", 5, g_loadCycles, [&] { return loadRegisterUnload(window.get()); });
}

// Start/stop cycles against the sample companion, which ends on its first stop request.
// A start whose companion cannot be created waits in the module's modal box:
// the watcher closes it, so the cycle fails with the box's text instead of
// hanging. Its thread and handles live through the whole test, before the first
// measurement and after the last, so the figures stay flat with it.
class StartStopSoak : public ::testing::Test {
protected:
    void SetUp() override { createSettingsKey(); }
    void TearDown() override {
        endChildProcesses();
        deleteSettingsKey();
        for (const SeenBox& box : boxes_.boxes()) ADD_FAILURE() << "a start showed \"" << box.text << "\"";
    }

    // Starts through `start`, waits until the companion runs, stops through `stop`
    // and waits until it has ended; "" when it went as expected.
    template <typename Start, typename Stop>
    static std::string cycle(Start start, Stop stop, int32_t stopResult) {
        CompanionReport report("soak");
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 0x5EED, 7);
        if (start(&info) != 1) return "the start did not return 1";
        if (!report.waitForLine("ready")) return "no companion came up";
        const uint32_t companion = report.processId();
        if (stop() != stopResult) return "the stop did not return " + std::to_string(stopResult);
        if (!waitUntil([&] { return !processRuns(companion); }, 10s)) return "the companion still runs after the stop";
        return std::string();
    }

private:
    MessageBoxWatcher boxes_;
};

TEST_F(StartStopSoak, ActiveStartStopCyclesInOneLoad) {
    LoadedModule module(modulePath());
    TestWindow window;
    PlugInInfo info = validRecord();
    ASSERT_EQ(module.exports().initialize(window.get(), &info), 1);
    soak("active start/stop", 2, g_startCycles,
         [&] { return cycle(module.exports().startActive, module.exports().stopActive, 0); });
}

// The passive stop acts once per load, so every cycle loads the module afresh,
// and the unload after each one must leave nothing of it behind.
TEST_F(StartStopSoak, PassiveStartStopCyclesEachInAFreshLoad) {
    TestWindow window;
    soak("passive start/stop", 2, g_startCycles, [&]() -> std::string {
        std::string failure;
        {
            LoadedModule module(modulePath());
            PlugInInfo info = validRecord();
            if (module.exports().initialize(window.get(), &info) != 1) return "the registration was refused";
            failure = cycle(module.exports().startPassive, module.exports().stopPassive, 1);
        }
        if (failure.empty() && process_metrics::moduleMapped(modulePath().c_str())) {
            failure = "the module is still mapped after FreeLibrary";
        }
        return failure;
    });
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = atoi(argv[i + 1]);
        if (strcmp(argv[i], "--load-cycles") == 0) g_loadCycles = value;
        else if (strcmp(argv[i], "--start-cycles") == 0) g_startCycles = value;
        else {
            fprintf(stderr, "usage: soak_tests [--load-cycles N] [--start-cycles M]\n");
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
