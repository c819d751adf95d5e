// The benchmark host: the module's work against the bare platform calls it
// cannot avoid, written out here, in interleaved pairs (module, bare, module,
// bare, ...) on one CPU, timed with QueryPerformanceCounter.
//
//   bench_host [--pairs N] [--json] [--report-only]
// Prints one table, the same in every run (--json: the same figures as JSON).
// Exit status: 0 all goals met, 1 a goal missed, 2 the module did not do its work.
// --report-only shows missed goals without setting the status (for a smoke run).
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foreign_windows.h"
#include "osvardi/plugin.h"
#include "process_metrics.h"

namespace {

constexpr DWORD kWaitMilliseconds = 10000;

void endCompanionIfAny();

[[noreturn]] void fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "bench: ");
    vfprintf(stderr, format, arguments);
    fprintf(stderr, "\n");
    va_end(arguments);
    endCompanionIfAny();  // none ran before we started, so any that runs now is ours
    exit(2);
}

std::string binDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* slash = strrchr(path, '\\');  // the build tree's path is plain ASCII
    if (slash != nullptr) slash[1] = '\0';
    return path;
}

// ---- timing ----

class Clock {
public:
    Clock() { QueryPerformanceFrequency(&frequency_); }
    int64_t now() const {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return counter.QuadPart;
    }
    double microseconds(int64_t from, int64_t to) const { return 1e6 * static_cast<double>(to - from) / frequency_.QuadPart; }

private:
    LARGE_INTEGER frequency_;
};
const Clock g_clock;

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Spread{values.front(), median, values.back()};
}

// One row of the table.
struct Figure {
    std::string name;
    std::string note;  // what varies with the machine, such as how many windows were open
    std::string unit;  // of the spreads
    Spread module, bare;
    double comparison = 0;  // the median of the per-pair ratios, or a difference
    std::string comparisonText;
    std::string goal;
    bool met = false;
};

enum class Comparison { Ratio, Difference };

// Measures `pairs` interleaved pairs after `warmUps` unmeasured ones; the figure's
// comparison is the median of the per-pair ratios (or differences).
template <typename ModuleStep, typename BareStep>
Figure pairedFigure(const std::string& name, const char* unit, int pairs, int warmUps, Comparison comparison,
                    ModuleStep moduleStep, BareStep bareStep) {
    for (int i = 0; i < warmUps; ++i) {
        moduleStep();
        bareStep();
    }
    std::vector<double> module, bare, compared;
    for (int i = 0; i < pairs; ++i) {
        module.push_back(moduleStep());
        bare.push_back(bareStep());
        compared.push_back(comparison == Comparison::Ratio ? module.back() / bare.back() : module.back() - bare.back());
    }
    Figure figure;
    figure.name = name;
    figure.unit = unit;
    figure.module = spreadOf(module);
    figure.bare = spreadOf(bare);
    figure.comparison = spreadOf(compared).median;
    char text[32];
    if (comparison == Comparison::Ratio) snprintf(text, sizeof text, "%.3f", figure.comparison);
    else snprintf(text, sizeof text, "%+.1f %s", figure.comparison, unit);
    figure.comparisonText = text;
    return figure;
}

// A timed figure whose median ratio must not pass `goal`.
template <typename ModuleStep, typename BareStep>
Figure timedFigure(const std::string& name, int pairs, double goal, ModuleStep moduleStep, BareStep bareStep) {
    Figure figure = pairedFigure(name, "us", pairs, 3, Comparison::Ratio, moduleStep, bareStep);
    char text[32];
    snprintf(text, sizeof text, "<= %.2f", goal);
    figure.goal = text;
    figure.met = figure.comparison <= goal;
    return figure;
}

// ---- the loaded module and the empty reference ----

struct Module {
    HMODULE handle = nullptr;
    PlugInInitializeFn initialize = nullptr;
    PlugInStartActiveFn startActive = nullptr;
    PlugInStopActiveFn stopActive = nullptr;
};

template <typename Function>
Function exported(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

PlugInInfo validRecord() {
    PlugInInfo info = {};
    info.recordSize = sizeof info;
    info.interfaceVersion = PlugInInterfaceVersion;
    return info;
}

// LoadLibrary + PlugInInitialize + FreeLibrary, as a host's first contact.
double loadOnce(const std::string& path, HWND window, int32_t expected) {
    PlugInInfo info = validRecord();
    const int64_t start = g_clock.now();
    HMODULE module = LoadLibraryA(path.c_str());
    auto initialize = module ? exported<PlugInInitializeFn>(module, "PlugInInitialize") : nullptr;
    const int32_t result = initialize ? initialize(window, &info) : -1;
    if (module) FreeLibrary(module);
    const int64_t end = g_clock.now();
    if (result != expected) fail("%s: PlugInInitialize returned %d, expected %d", path.c_str(), result, expected);
    if (process_metrics::moduleMapped(path.c_str())) fail("%s is still mapped after FreeLibrary", path.c_str());
    return g_clock.microseconds(start, end);
}

// What a load adds to one of the process's figures while the module is loaded
// and registered: private committed bytes, or heap bytes in use (the loader's
// own bookkeeping for any DLL is in both).
int64_t addedByLoad(const std::string& path, HWND window, uint64_t (*figure)()) {
    PlugInInfo info = validRecord();
    const uint64_t before = figure();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) fail("%s does not load: error %lu", path.c_str(), GetLastError());
    auto initialize = exported<PlugInInitializeFn>(module, "PlugInInitialize");
    if (initialize) initialize(window, &info);
    const uint64_t after = figure();
    FreeLibrary(module);
    return static_cast<int64_t>(after) - static_cast<int64_t>(before);
}

uint64_t fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) fail("%s: no such file", path.c_str());
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// ---- the companion and its block ----

// The control window the running companion has published; null while there is none.
HWND publishedControlWindow() {
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, PLUGIN_SHARED_BLOCK_NAME);
    if (block == nullptr) return nullptr;
    HWND control = nullptr;
    if (void* view = MapViewOfFile(block, FILE_MAP_READ, 0, 0, 4)) {
        int32_t stored;
        memcpy(&stored, view, sizeof stored);
        control = reinterpret_cast<HWND>(static_cast<intptr_t>(stored));
        UnmapViewOfFile(view);
    }
    CloseHandle(block);
    return control;
}

// Waits, polling each millisecond, until a companion has published its control
// window in the block (the block exists a moment before it holds the handle).
bool waitUntilCompanionRuns() {
    const ULONGLONG deadline = GetTickCount64() + kWaitMilliseconds;
    while (GetTickCount64() < deadline) {
        HWND control = publishedControlWindow();
        if (control != nullptr && IsWindow(control)) return true;
        Sleep(1);
    }
    return false;
}

// Ends the companion that holds the block and waits until it has ended; false when none does.
bool endCompanionHoldingTheBlock() {
    HWND control = publishedControlWindow();
    DWORD processId = 0;
    if (control != nullptr) GetWindowThreadProcessId(control, &processId);
    if (processId == 0) return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return false;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, kWaitMilliseconds);
    CloseHandle(process);
    return true;
}

void endCompanion() {
    if (!endCompanionHoldingTheBlock()) fail("no companion holds the shared block");
}

void endCompanionIfAny() { endCompanionHoldingTheBlock(); }

// The settings key exists for the run, and is removed again if we made it.
class SettingsKey {
public:
    SettingsKey() {
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            &disposition) != ERROR_SUCCESS) {
            fail("the settings key cannot be created");
        }
        created_ = disposition == REG_CREATED_NEW_KEY;
    }
    ~SettingsKey() {
        RegCloseKey(key_);
        if (created_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY);
    }

private:
    HKEY key_ = nullptr;
    bool created_ = false;
};

// ---- the bare reference of the start ----

double bareStart(const std::string& companion, const PlugInStartInfo& info, HWND window) {
    char commandLine[2 * MAX_PATH];
    snprintf(commandLine, sizeof commandLine, "\"%s\" %x %d %x", companion.c_str(), info.launchValue,
             static_cast<int>(info.launchNumber), static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
    const uint8_t* address = reinterpret_cast<const uint8_t*>(&info.hostAddress);
    char dotted[16];
    snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};

    const int64_t start = g_clock.now();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegSetValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(dotted),
                       static_cast<DWORD>(strlen(dotted) + 1));
        RegCloseKey(key);
    }
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        fail("the companion cannot be started: error %lu", GetLastError());
    }
    CloseHandle(process.hThread);
    const bool runs = waitUntilCompanionRuns();
    const int64_t end = g_clock.now();
    CloseHandle(process.hProcess);
    if (!runs) fail("the companion started directly did not come up");
    endCompanion();
    return g_clock.microseconds(start, end);
}

// ---- the bare reference of the stop walk ----

BOOL CALLBACK bareStopStep(HWND window, LPARAM context) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != *reinterpret_cast<const DWORD*>(context)) return TRUE;
    HANDLE block = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, PLUGIN_SHARED_BLOCK_NAME);
    if (block == nullptr) return TRUE;
    if (void* view = MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, 4)) {
        int32_t stored;
        memcpy(&stored, view, sizeof stored);
        HWND control = reinterpret_cast<HWND>(static_cast<intptr_t>(stored));
        if (IsWindow(control)) PostMessageA(control, PLUGIN_STOP_REQUEST, 0, 0);
        UnmapViewOfFile(view);
    }
    CloseHandle(block);
    return TRUE;
}

double bareStop(DWORD companion) {
    const int64_t start = g_clock.now();
    EnumWindows(bareStopStep, reinterpret_cast<LPARAM>(&companion));
    return g_clock.microseconds(start, g_clock.now());
}

BOOL CALLBACK countStep(HWND, LPARAM context) {
    ++*reinterpret_cast<int*>(context);
    return TRUE;
}

int topLevelWindows() {
    int count = 0;
    EnumWindows(countStep, reinterpret_cast<LPARAM>(&count));
    return count;
}

// The stop requests the companion has written to its report so far.
int stopRequestsReported(const std::string& report) {
    FILE* file = fopen(report.c_str(), "rb");
    if (file == nullptr) return 0;
    int count = 0;
    char line[256];
    while (fgets(line, sizeof line, file)) count += strncmp(line, "stop-request ", 13) == 0;
    fclose(file);
    return count;
}

bool waitForStopRequests(const std::string& report, int count) {
    const ULONGLONG deadline = GetTickCount64() + kWaitMilliseconds;
    while (stopRequestsReported(report) < count) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(10);
    }
    return true;
}

// ---- output ----

std::string spreadText(const Spread& spread, const std::string& unit) {
    char text[96];
    snprintf(text, sizeof text, "%.1f / %.1f / %.1f %s", spread.min, spread.median, spread.max, unit.c_str());
    return text;
}

void printTable(const std::vector<Figure>& figures, const char* architecture, int pairs, DWORD cpu) {
    printf("Osvardi benchmark, %s, %d interleaved pairs per figure on CPU %lu\n\n", architecture, pairs, cpu);
    printf("| figure | module (min / median / max) | bare reference (min / median / max) | median ratio | goal | met |\n");
    printf("|---|---|---|---|---|---|\n");
    for (const Figure& f : figures) {
        const std::string name = f.note.empty() ? f.name : f.name + " (" + f.note + ")";
        printf("| %s | %s | %s | %s | %s | %s |\n", name.c_str(), spreadText(f.module, f.unit).c_str(),
               spreadText(f.bare, f.unit).c_str(), f.comparisonText.c_str(), f.goal.c_str(), f.met ? "yes" : "NO");
    }
}

void printSpreadJson(const char* name, const Spread& spread) {
    printf("\"%s\": {\"min\": %.3f, \"median\": %.3f, \"max\": %.3f}", name, spread.min, spread.median, spread.max);
}

void printJson(const std::vector<Figure>& figures, const char* architecture, int pairs, DWORD cpu) {
    printf("{\n  \"architecture\": \"%s\",\n  \"pairs\": %d,\n  \"cpu\": %lu,\n  \"figures\": [\n", architecture, pairs, cpu);
    for (size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        printf("    {\"figure\": \"%s\", \"note\": \"%s\", \"unit\": \"%s\", ", f.name.c_str(), f.note.c_str(),
               f.unit.c_str());
        printSpreadJson("module", f.module);
        printf(", ");
        printSpreadJson("bare", f.bare);
        printf(", \"comparison\": %.3f, \"goal\": \"%s\", \"met\": %s}%s\n", f.comparison, f.goal.c_str(),
               f.met ? "true" : "false", i + 1 < figures.size() ? "," : "");
    }
    printf("  ]\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 101;
    bool json = false, reportOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) pairs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--json") == 0) json = true;
        else if (strcmp(argv[i], "--report-only") == 0) reportOnly = true;
        else {
            fprintf(stderr, "usage: bench_host [--pairs N] [--json] [--report-only]\n");
            return 2;
        }
    }
    if (pairs < 1) pairs = 1;
    const char* architecture = sizeof(void*) == 8 ? "win64" : "win32";

    // Every pair on one CPU: the lowest one this process may use.
    DWORD_PTR processMask = 0, systemMask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask);
    DWORD cpu = 0;
    while (processMask != 0 && !(processMask & (static_cast<DWORD_PTR>(1) << cpu))) ++cpu;
    if (!SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(1) << cpu)) fail("no CPU to run on");

    const std::string bin = binDirectory();
    const std::string modulePath = bin + "Osvardi.dll";
    const std::string emptyPath = bin + "EmptyModule.dll";
    const std::string companionPath = bin + PLUGIN_SERVER_COMPANION;
    if (publishedControlWindow() != nullptr) fail("a companion already holds the shared block; end it first");

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OsvardiBenchHost";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "bench host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) fail("no host window");

    // Load, memory and size: the module against the empty one, which is built
    // the same way and so is the limit of a load.
    Figure load = timedFigure("load", pairs, 1.20, [&] { return loadOnce(modulePath, window, 1); },
                              [&] { return loadOnce(emptyPath, window, 0); });

    Figure memory = pairedFigure(
        "memory: private committed bytes added by a load", "KiB", pairs, 1, Comparison::Difference,
        [&] { return addedByLoad(modulePath, window, process_metrics::privateCommittedBytes) / 1024.0; },
        [&] { return addedByLoad(emptyPath, window, process_metrics::privateCommittedBytes) / 1024.0; });
    memory.goal = "+0 KiB";
    memory.met = memory.comparison <= 0;

    Figure heap = pairedFigure(
        "heap: bytes in use added by a load", "B", pairs, 1, Comparison::Difference,
        [&] { return static_cast<double>(addedByLoad(modulePath, window, process_metrics::busyHeapBytes)); },
        [&] { return static_cast<double>(addedByLoad(emptyPath, window, process_metrics::busyHeapBytes)); });
    heap.goal = "+0 B";
    heap.met = heap.comparison <= 0;

    Figure size;
    size.name = std::string("size: Osvardi.dll, ") + architecture;
    size.unit = "KiB";
    const double moduleKiB = fileSize(modulePath) / 1024.0, emptyKiB = fileSize(emptyPath) / 1024.0;
    size.module = Spread{moduleKiB, moduleKiB, moduleKiB};
    size.bare = Spread{emptyKiB, emptyKiB, emptyKiB};
    size.comparison = moduleKiB;
    char text[32];
    snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(fileSize(modulePath)));
    size.comparisonText = text;
    size.goal = "<= 23.5 KiB";
    size.met = moduleKiB <= 23.5;

    // Start and stop need the module loaded, registered and the settings key in place.
    SettingsKey settings;
    Module module;
    module.handle = LoadLibraryA(modulePath.c_str());
    if (module.handle == nullptr) fail("%s does not load: error %lu", modulePath.c_str(), GetLastError());
    module.initialize = exported<PlugInInitializeFn>(module.handle, "PlugInInitialize");
    module.startActive = exported<PlugInStartActiveFn>(module.handle, "PlugInStartActive");
    module.stopActive = exported<PlugInStopActiveFn>(module.handle, "PlugInStopActive");
    if (!module.initialize || !module.startActive || !module.stopActive) fail("the module lacks an export");
    PlugInInfo info = validRecord();
    if (module.initialize(window, &info) != 1) fail("the module refused a valid registration");

    PlugInStartInfo startInfo = {};
    const uint8_t hostAddress[4] = {127, 0, 0, 1};
    memcpy(&startInfo.hostAddress, hostAddress, sizeof hostAddress);
    startInfo.launchValue = 0xBE;
    startInfo.launchNumber = 7;
    // A start, timed until the companion runs; the companion is ended untimed.
    auto timedStart = [&](const Module& started) {
        const int64_t begin = g_clock.now();
        started.startActive(&startInfo);
        const bool runs = waitUntilCompanionRuns();
        const int64_t end = g_clock.now();
        if (!runs) fail("PlugInStartActive started no companion within %lu ms", kWaitMilliseconds);
        endCompanion();
        return g_clock.microseconds(begin, end);
    };
    Figure start = timedFigure(
        "start", pairs, 1.05, [&] { return timedStart(module); },
        [&] { return bareStart(companionPath, startInfo, window); });

    // The same start with the trace switched on, against the module with it off:
    // a copy beside the companions, loaded with OSVARDI_TRACE=1.
    const std::string tracedPath = bin + "OsvardiTraced.dll";
    if (!CopyFileA(modulePath.c_str(), tracedPath.c_str(), FALSE)) fail("cannot copy the module: error %lu", GetLastError());
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    Module traced;
    traced.handle = LoadLibraryA(tracedPath.c_str());
    SetEnvironmentVariableA("OSVARDI_TRACE", nullptr);
    if (traced.handle == nullptr) fail("%s does not load: error %lu", tracedPath.c_str(), GetLastError());
    traced.initialize = exported<PlugInInitializeFn>(traced.handle, "PlugInInitialize");
    traced.startActive = exported<PlugInStartActiveFn>(traced.handle, "PlugInStartActive");
    if (!traced.initialize || !traced.startActive) fail("the traced module lacks an export");
    PlugInInfo tracedInfo = validRecord();
    if (traced.initialize(window, &tracedInfo) != 1) fail("the traced module refused a valid registration");
    Figure tracedStart = timedFigure(
        "start, trace on (against trace off)", pairs, 1.05, [&] { return timedStart(traced); },
        [&] { return timedStart(module); });
    FreeLibrary(traced.handle);
    DeleteFileA(tracedPath.c_str());

    // The stop walk: one companion that counts requests instead of stopping,
    // started by the module, among the windows of another process.
    const std::string report = bin + "bench-companion-report.txt";
    DeleteFileA(report.c_str());
    SetEnvironmentVariableA("OSVARDI_COMPANION_KEEP_RUNNING", "1");
    SetEnvironmentVariableA("OSVARDI_COMPANION_REPORT", report.c_str());
    module.startActive(&startInfo);
    SetEnvironmentVariableA("OSVARDI_COMPANION_KEEP_RUNNING", nullptr);
    SetEnvironmentVariableA("OSVARDI_COMPANION_REPORT", nullptr);
    if (!waitUntilCompanionRuns()) fail("PlugInStartActive started no companion");
    DWORD companion = 0;
    GetWindowThreadProcessId(publishedControlWindow(), &companion);
    const ULONGLONG deadline = GetTickCount64() + kWaitMilliseconds;
    while (FILE* file = fopen(report.c_str(), "rb")) {  // "ready": its top-level window is shown
        char line[256];
        bool ready = false;
        while (fgets(line, sizeof line, file)) ready = ready || strncmp(line, "ready", 5) == 0;
        fclose(file);
        if (ready) break;
        if (GetTickCount64() >= deadline) fail("the companion did not show its window");
        Sleep(10);
    }
    // Both walks must reach it before either is timed.
    module.stopActive();
    if (!waitForStopRequests(report, 1)) fail("PlugInStopActive posted no stop request to the companion");
    bareStop(companion);
    if (!waitForStopRequests(report, 2)) fail("the bare walk posted no stop request to the companion");

    auto walkFigure = [&](int foreignWindows) {
        char name[64], note[64];
        snprintf(name, sizeof name, "stop walk, %d foreign windows", foreignWindows);
        snprintf(note, sizeof note, "%d top-level windows in all", topLevelWindows());
        Figure figure = timedFigure(
            name, pairs, 1.05,
            [&] {
                const int64_t begin = g_clock.now();
                module.stopActive();
                return g_clock.microseconds(begin, g_clock.now());
            },
            [&] { return bareStop(companion); });
        figure.note = note;
        return figure;
    };
    foreign_windows::Farm hundred(100);
    if (!hundred.ok()) fail("the window farm did not start");
    const Figure walkAmongHundred = walkFigure(100);
    foreign_windows::Farm nineHundred(900);
    if (!nineHundred.ok()) fail("the window farm did not start");
    const Figure walkAmongThousand = walkFigure(1000);
    endCompanion();
    FreeLibrary(module.handle);
    DeleteFileA(report.c_str());
    DestroyWindow(window);

    const std::vector<Figure> figures = {walkAmongHundred, walkAmongThousand, start, tracedStart, load, size, memory, heap};
    if (json) printJson(figures, architecture, pairs, cpu);
    else printTable(figures, architecture, pairs, cpu);

    bool allMet = true;
    for (const Figure& f : figures) {
        if (!f.met) {
            fprintf(stderr, "bench: goal missed: %s: %s, goal %s\n", f.name.c_str(), f.comparisonText.c_str(), f.goal.c_str());
            allMet = false;
        }
    }
    return allMet || reportOnly ? 0 : 1;
}
