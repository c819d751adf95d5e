// Failures of the platform's calls that a host or a companion can see, and the
// arguments the module hands the platform, each through the built module with
// one of its imports replaced by a stand-in of the harness (support/import_replacement.h);
// the tables are the GoogleTest suite's (cases/failure_path_cases.h). The
// trace is read as the GoogleTest suites read it: each line as
// OutputDebugStringA raises it, caught before any debugger or viewer.
#include "cases/failure_path_cases.h"

#include <string.h>
#include <tlhelp32.h>

#include "companion.h"
#include "debug_output.h"
#include "support/import_replacement.h"

static const char kGroup[] = "FailurePath";

// ---- the trace, as the module writes it (debug_output.h) ----

static void forgetTrace(void) { debugOutputBegin(); }

static int traced(const char* line) {
    char seen[512];
    for (int n = 0; debugOutputLine("", n, seen, sizeof seen); ++n) {
        if (lstrcmpA(seen, line) == 0) return 1;
    }
    return 0;
}

// How many traced lines start with start; the first of them in first.
static int tracedStarting(const char* start, const char** first) {
    static char line[512];
    *first = debugOutputLine(start, 0, line, sizeof line) ? line : "";
    return debugOutputCount(start);
}

// The n-th traced line (from 0), or "": a few at once stay readable.
static const char* tracedLine(int n) {
    static char lines[4][512];
    static int next;
    char* line = lines[next++ % 4];
    if (!debugOutputLine("", n, line, sizeof lines[0])) line[0] = 0;
    return line;
}

static int contains(const char* text, const char* part) {
    for (; *text != 0; ++text) {
        if (startsWith(text, part)) return 1;
    }
    return *part == 0;
}

// ---- the load each case starts from ----

typedef struct Load {
    Exports m;
} Load;

// A load with the trace on, in which a refused registration has
// left a code behind; no start or stop touches it. path: the built module when null.
static int freshLoad(Verdict* v, Load* load, const wchar_t* path) {
    forgetTrace();
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    const int loaded = loadModule(&load->m, path);
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    if (!expect(v, loaded, "the module did not load (error %u)", GetLastError())) return 0;
    return expect(v, load->m.initialize(NULL, NULL) == 0 && load->m.getLastError() == (int32_t)PlugInErrorParameter,
                  "the refused registration left code %d", load->m.getLastError());
}

static void expectLastErrorKept(Verdict* v, const Load* load) {
    expect(v, load->m.getLastError() == (int32_t)PlugInErrorParameter, "the error code became %d",
           load->m.getLastError());
}

static int replace(Verdict* v, ReplacedImport* replaced, const Load* load, const char* function, void* stand) {
    return expect(v, replaceImport(replaced, load->m.handle, function, stand), "the module does not import %s", function);
}

// ---- the companions this process started ----

// Calls use with each running companion process that this process started; returns how many.
static int forEachCompanion(void (*use)(HANDLE process)) {
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId()) continue;
        if (lstrcmpiA(entry.szExeFile, PLUGIN_SERVER_COMPANION) != 0 && lstrcmpiA(entry.szExeFile, PLUGIN_CLIENT_COMPANION) != 0) {
            continue;
        }
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
        DWORD exitCode = 0;
        if (process == NULL) continue;
        if (GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE) {
            ++count;
            if (use != NULL) use(process);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return count;
}

static void endProcess(HANDLE process) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
}

// A launch is seen here from the moment the process creation returns.
static int runningCompanions(void) { return forEachCompanion(NULL); }
static void endCompanions(void) { forEachCompanion(endProcess); }

// A case's end: every companion it started ended, the module unloaded, the verdict printed.
static void finish(const char* name, Load* load, const Verdict* v) {
    endCompanions();
    unloadModule(&load->m);
    finishCase(kGroup, name, v);
}

// ---- boxes ----

// A passive start that fails: 1 from the export, and the boxes it showed, each closed with OK.
static void failedPassiveStart(Verdict* v, const Load* load, BoxWatch* watch) {
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    HANDLE watcher = startWatchingBoxes(watch);
    const int32_t result = load->m.startPassive(&info);
    stopWatchingBoxes(watch, watcher);
    expect(v, result == 1, "the passive start returned %d", result);
}

static void expectOneBox(Verdict* v, const BoxWatch* watch, const char* text, const char* caption) {
    if (!expect(v, watch->boxes == 1, "%d boxes, expected 1", watch->boxes)) return;
    expect(v, lstrcmpA(watch->text, text) == 0, "box text [%s], expected [%s]", watch->text, text);
    expect(v, caption == NULL || lstrcmpA(watch->caption, caption) == 0, "box caption [%s], expected [%s]",
           watch->caption, caption);
}

// The bin directory in the code page's 8 bits, as the trace writes it.
static const char* binDirectoryText(void) {
    static char text[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, binDirectory(), -1, text, sizeof text, NULL, NULL);
    return text;
}

// Starts one way and waits for the companion's windows; 1 when it came up.
static int startAndWait(Verdict* v, const Load* load, int active) {
    setCompanionEnvironment(0, 0, 0);
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    const int32_t result = active ? load->m.startActive(&info) : load->m.startPassive(&info);
    return expect(v, result == 1, "the start returned %d", result) &&
           expect(v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up");
}

// ---- HostIP ----

static LONG WINAPI setValueWithoutTheRight(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    (void)key, (void)name, (void)reserved, (void)type, (void)data, (void)size;
    return ERROR_ACCESS_DENIED;
}

static void runHostAddressNotWritten(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport denied = {0};
    resetSettingsKey(1);
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL) && replace(&v, &denied, &load, "RegSetValueExA", (void*)setValueWithoutTheRight)) {
        const PlugInStartInfo info = startInfo(192, 0, 2, 10, 1, 2);
        expect(&v, load.m.startActive(&info) == 1, "the start did not return 1");
        expect(&v, runningCompanions() == 1, "%d companions run", runningCompanions());
        expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up");
        expect(&v, traced("Osvardi: PlugInStartActive: HostIP not written: error 5 (access was denied)"),
               "no trace line for the refused write");
        HKEY key = NULL;
        const int keyThere = RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
        if (keyThere) RegCloseKey(key);
        expect(&v, keyThere, "the settings key is gone");
        char value[64];
        DWORD size = sizeof value, type = 0;
        expect(&v, !readHostIp(value, &size, &type), "HostIP was written");
        expectLastErrorKept(&v, &load);
    }
    restoreImport(&denied);
    finish("HostAddressNotWrittenStillLaunchesTheCompanion", &load, &v);
}

// What the module hands the registry, recorded and then done as asked.
typedef struct RegistryCalls {
    int opens;
    HKEY root;
    char subKey[128];
    DWORD options;
    REGSAM access;
    int sets;
    char name[64];
    DWORD reserved;
    DWORD type;
    BYTE data[64];
    DWORD size;
} RegistryCalls;
static RegistryCalls g_registry;

static LONG WINAPI recordOpenKey(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY opened) {
    if (g_registry.opens++ == 0) {
        g_registry.root = root;
        lstrcpynA(g_registry.subKey, subKey != NULL ? subKey : "", sizeof g_registry.subKey);
        g_registry.options = options;
        g_registry.access = access;
    }
    return RegOpenKeyExA(root, subKey, options, access, opened);
}

static LONG WINAPI recordSetValue(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    if (g_registry.sets++ == 0) {
        lstrcpynA(g_registry.name, name != NULL ? name : "", sizeof g_registry.name);
        g_registry.reserved = reserved;
        g_registry.type = type;
        g_registry.size = size;
        memcpy(g_registry.data, data, size < sizeof g_registry.data ? size : sizeof g_registry.data);
    }
    return RegSetValueExA(key, name, reserved, type, data, size);
}

// The calls that write HostIP, against Windows' documented rules, which Wine
// does not hold its callers to: RegOpenKeyExA's options are 0 (or
// REG_OPTION_OPEN_LINK), RegSetValueExA's reserved argument is 0, and a REG_SZ
// value's size is the caller's part, terminating zero included (Wine's
// registry adds a zero that the size left out, so the value as stored cannot
// show it).
static void runHostAddressCalls(void) {
    for (size_t i = 0; i < sizeof kHostAddressCases / sizeof kHostAddressCases[0]; ++i) {
        const HostAddressCase* c = &kHostAddressCases[i];
        Verdict v = {0};
        Load load = {0};
        ReplacedImport opening = {0}, setting = {0};
        resetSettingsKey(1);
        setCompanionEnvironment(0, 0, 0);
        memset(&g_registry, 0, sizeof g_registry);
        if (freshLoad(&v, &load, NULL) && replace(&v, &opening, &load, "RegOpenKeyExA", (void*)recordOpenKey) &&
            replace(&v, &setting, &load, "RegSetValueExA", (void*)recordSetValue)) {
            const PlugInStartInfo info = startInfo(c->bytes[0], c->bytes[1], c->bytes[2], c->bytes[3], 1, 1);
            expect(&v, load.m.startActive(&info) == 1, "the start did not return 1");
            expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up");
            if (expect(&v, g_registry.opens == 1, "%d key opens, expected 1", g_registry.opens)) {
                expect(&v, g_registry.root == HKEY_LOCAL_MACHINE, "opened under %p", (void*)g_registry.root);
                expect(&v, lstrcmpA(g_registry.subKey, PLUGIN_SETTINGS_KEY) == 0, "opened [%s]", g_registry.subKey);
                expect(&v, g_registry.options == 0, "open options 0x%x", g_registry.options);
                expect(&v, (g_registry.access & KEY_SET_VALUE) == KEY_SET_VALUE, "open access 0x%x", g_registry.access);
            }
            if (expect(&v, g_registry.sets == 1, "%d value writes, expected 1", g_registry.sets)) {
                const DWORD wanted = (DWORD)lstrlenA(c->text) + 1;  // the terminating zero included
                expect(&v, lstrcmpA(g_registry.name, PLUGIN_HOST_ADDRESS_VALUE) == 0, "value [%s]", g_registry.name);
                expect(&v, g_registry.reserved == 0, "reserved %u", g_registry.reserved);
                expect(&v, g_registry.type == REG_SZ, "type %u", g_registry.type);
                expect(&v, g_registry.size == wanted, "%u bytes, expected %u", g_registry.size, wanted);
                expect(&v, g_registry.size <= sizeof g_registry.data && equalBytes(g_registry.data, c->text, wanted),
                       "the bytes are not \"%s\" and its zero", c->text);
            }
            expectLastErrorKept(&v, &load);
        }
        restoreImport(&setting);
        restoreImport(&opening);
        char name[96];
        formatString(name, sizeof name, "HostAddressIsWrittenByTheDocumentedCalls/%s", c->text);
        finish(name, &load, &v);
    }
}

// ---- the process creation ----

typedef struct CreationCall {
    int calls;
    int applicationName;
    int attributes;  // either security description
    BOOL inheritHandles;
    DWORD flags;
    int environment;
    int currentDirectory;
    STARTUPINFOW startup;
} CreationCall;
static CreationCall g_creation;

static BOOL WINAPI recordCreation(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                                  LPSECURITY_ATTRIBUTES thread, BOOL inheritHandles, DWORD flags, LPVOID environment,
                                  LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
    if (g_creation.calls++ == 0) {
        g_creation.applicationName = application != NULL;
        g_creation.attributes = process != NULL || thread != NULL;
        g_creation.inheritHandles = inheritHandles;
        g_creation.flags = flags;
        g_creation.environment = environment != NULL;
        g_creation.currentDirectory = currentDirectory != NULL;
        g_creation.startup = *startup;
    }
    return CreateProcessW(application, commandLine, process, thread, inheritHandles, flags, environment, currentDirectory,
                          startup, created);
}

// The companion is created as Windows documents the call for a program that
// gets the host's environment, current directory and inheritable handles: the
// start-up description's size is its own (Wine reads the description whatever
// its size says), and nothing else is asked of the start.
static void runCreationCalls(void) {
    for (int active = 1; active >= 0; --active) {
        Verdict v = {0};
        Load load = {0};
        ReplacedImport creation = {0};
        resetSettingsKey(1);
        memset(&g_creation, 0, sizeof g_creation);
        if (freshLoad(&v, &load, NULL) && replace(&v, &creation, &load, "CreateProcessW", (void*)recordCreation) &&
            startAndWait(&v, &load, active) && expect(&v, g_creation.calls == 1, "%d creations", g_creation.calls)) {
            STARTUPINFOW wanted;
            memset(&wanted, 0, sizeof wanted);
            wanted.cb = sizeof wanted;
            // The quoted path on the command line names the program.
            expect(&v, !g_creation.applicationName, "an application name was given");
            expect(&v, !g_creation.attributes, "security descriptions were given");
            expect(&v, g_creation.inheritHandles == TRUE, "inheritHandles %d", g_creation.inheritHandles);
            expect(&v, g_creation.flags == 0, "flags 0x%x", g_creation.flags);
            expect(&v, !g_creation.environment, "an environment was given");
            expect(&v, !g_creation.currentDirectory, "a current directory was given");
            expect(&v, equalBytes(&g_creation.startup, &wanted, sizeof wanted), "the start-up description differs (cb %u)",
                   g_creation.startup.cb);
            expectLastErrorKept(&v, &load);
        }
        restoreImport(&creation);
        finish(active ? "CompanionIsCreatedByTheDocumentedCall/Active" : "CompanionIsCreatedByTheDocumentedCall/Passive",
               &load, &v);
    }
}

// ---- the module's path ----

static PathAnswer g_firstAnswer;
static PathAnswer g_longAnswer;

static DWORD WINAPI answerModulePath(HMODULE module, LPWSTR path, DWORD size) {
    const PathAnswer* answer = size <= MAX_PATH ? &g_firstAnswer : &g_longAnswer;
    if (answer->length == OSVARDI_REAL_MODULE_PATH) return GetModuleFileNameW(module, path, size);
    if (answer->length != 0) {
        GetModuleFileNameW(module, path, size);
        path[size - 1] = L'\0';
    }
    SetLastError(answer->error);
    return answer->length;
}

static LPVOID WINAPI noRoomToBeHad(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
    (void)address, (void)size, (void)type, (void)protection;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

// The passive start shows the code in its box, which is captioned with the
// module's name, read from the same path: with no path, no caption. A fresh
// load for each row, since a load reads its name once.
static void runPathCases(void) {
    for (size_t i = 0; i < sizeof kPathCases / sizeof kPathCases[0]; ++i) {
        const PathCase* c = &kPathCases[i];
        Verdict v = {0};
        Load load = {0};
        ReplacedImport path = {0}, room = {0};
        g_firstAnswer = c->first;
        g_longAnswer = c->longer;
        setCompanionEnvironment(0, 0, 0);
        if (freshLoad(&v, &load, NULL) && replace(&v, &path, &load, "GetModuleFileNameW", (void*)answerModulePath) &&
            (!c->roomFails || replace(&v, &room, &load, "VirtualAlloc", (void*)noRoomToBeHad))) {
            BoxWatch watch;
            char line[256], text[64];
            forgetTrace();
            failedPassiveStart(&v, &load, &watch);
            expect(&v, runningCompanions() == 0, "a companion runs");
            formatString(line, sizeof line, "Osvardi: PlugInStartPassive: no companion path beside the module: %s", c->error);
            expect(&v, traced(line), "no trace line [%s]", line);
            formatString(text, sizeof text, "Error Code is %d!", c->code);
            expectOneBox(&v, &watch, text, "");
            expectLastErrorKept(&v, &load);
        }
        restoreImport(&room);
        restoreImport(&path);
        char name[96];
        formatString(name, sizeof name, "ModulePathNotHadLaunchesNothingAndShowsTheCode/%s", c->name);
        finish(name, &load, &v);
    }
}

// Makes every directory of a fully qualified path.
static void makeDirectories(wchar_t* path) {
    for (wchar_t* p = path + 3; *p != 0; ++p) {
        if (*p != L'\\') continue;
        *p = 0;
        CreateDirectoryW(path, NULL);
        *p = L'\\';
    }
    CreateDirectoryW(path, NULL);
}

// The module and the server companion copied into directory (made here); path: the copy.
static int copyWithServer(const wchar_t* directory, wchar_t* path, size_t capacity) {
    wchar_t built[MAX_PATH], made[600];
    lstrcpynW(made, directory, (int)(sizeof made / sizeof made[0]));
    makeDirectories(made);
    lstrcpynW(path, directory, (int)capacity);
    lstrcatW(path, L"\\" PLUGIN_SERVER_COMPANION);
    const BOOL companion = CopyFileW(binPath(built, MAX_PATH, L"" PLUGIN_SERVER_COMPANION), path, FALSE);
    lstrcpynW(path, directory, (int)capacity);
    lstrcatW(path, L"\\Osvardi.dll");
    return companion && CopyFileW(binPath(built, MAX_PATH, L"Osvardi.dll"), path, FALSE);
}

// n units of ch after text.
static void appendUnits(wchar_t* text, wchar_t ch, int n) {
    text += lstrlenW(text);
    for (int i = 0; i < n; ++i) *text++ = ch;
    *text = 0;
}

// The addresses the module hands VirtualFree, recorded and then freed as asked.
static void* g_firstRoomFreed;
static int g_roomsFreed;
static BOOL WINAPI recordFree(LPVOID address, SIZE_T size, DWORD type) {
    if (g_roomsFreed++ == 0) g_firstRoomFreed = address;
    return VirtualFree(address, size, type);
}

// A module path shorter than MAX_PATH, the longest of them included, is read
// into the module's own frame: it needs no room beyond it, a start succeeds
// even when none can be had, and none is given back (Windows documents a
// release's address as the base VirtualAlloc returned, never null).
static void runShortPathNeedsNoRoom(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport room = {0}, freeing = {0};
    wchar_t directory[600] = L"D:\\", path[600];
    appendUnits(directory, L'r', 120);
    lstrcatW(directory, L"\\");
    appendUnits(directory, L'r', 123);
    resetSettingsKey(1);
    setCompanionEnvironment(0, 0, 0);
    if (expect(&v, lstrlenW(directory) + lstrlenW(L"\\Osvardi.dll") == MAX_PATH - 1, "the path is not MAX_PATH - 1 long") &&
        expect(&v, copyWithServer(directory, path, 600), "the module was not copied: %u", GetLastError()) &&
        freshLoad(&v, &load, path) && replace(&v, &room, &load, "VirtualAlloc", (void*)noRoomToBeHad) &&
        replace(&v, &freeing, &load, "VirtualFree", (void*)recordFree)) {
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        g_roomsFreed = 0;
        expect(&v, load.m.startActive(&info) == 1, "the start did not return 1");
        expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up");
        expect(&v, runningCompanions() == 1, "%d companions run", runningCompanions());
        expect(&v, g_roomsFreed == 0, "%d rooms given back, the first at %p", g_roomsFreed, g_firstRoomFreed);
    }
    restoreImport(&freeing);
    restoreImport(&room);
    finish("ShortModulePathNeedsNoRoomOfItsOwn", &load, &v);
}

static void* g_roomsGiven[4];
static int g_roomCount;
static LPVOID WINAPI recordRoom(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
    void* room = VirtualAlloc(address, size, type, protection);
    if (g_roomCount < 4) g_roomsGiven[g_roomCount] = room;
    ++g_roomCount;
    return room;
}

// A module path longer than MAX_PATH is read into room of its own, which is
// given back whole once the path has been looked at.
static void runLongPathsRoomIsGivenBack(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport room = {0};
    wchar_t directory[600] = L"D:\\", path[600];
    appendUnits(directory, L'g', 150);
    lstrcatW(directory, L"\\");
    appendUnits(directory, L'g', 150);
    g_roomCount = 0;
    setCompanionEnvironment(0, 0, 0);
    if (expect(&v, copyWithServer(directory, path, 600), "the module was not copied: %u", GetLastError()) &&
        freshLoad(&v, &load, path) && replace(&v, &room, &load, "VirtualAlloc", (void*)recordRoom)) {
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        // Its companion's path cannot fit: nothing runs.
        expect(&v, load.m.startActive(&info) == 1, "the start did not return 1");
        expect(&v, runningCompanions() == 0, "a companion runs");
        MEMORY_BASIC_INFORMATION region;
        if (expect(&v, g_roomCount == 1, "%d rooms asked for, expected 1", g_roomCount) &&
            expect(&v, g_roomsGiven[0] != NULL, "no room given") &&
            expect(&v, VirtualQuery(g_roomsGiven[0], &region, sizeof region) == sizeof region, "the room cannot be asked")) {
            expect(&v, region.State == MEM_FREE, "the room's state is 0x%x, not free", region.State);
        }
    }
    restoreImport(&room);
    finish("LongModulePathsRoomIsGivenBack", &load, &v);
}

// The longest path the platform can report: 32767 units and the zero, on a
// share, whose name ends in "Longest.dll". Linux cannot hold such a path, so
// the platform's answer is made up.
static wchar_t g_longest[32768];
static DWORD WINAPI answerTheLongestPath(HMODULE module, LPWSTR path, DWORD size) {
    (void)module;
    static const wchar_t name[] = L"\\Longest.dll";
    const int nameLength = (int)(sizeof name / sizeof name[0]) - 1;
    if (size <= MAX_PATH) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    lstrcpyW(g_longest, L"\\\\server\\share");
    int length = lstrlenW(g_longest);
    while (length + nameLength < 32767) {
        g_longest[length] = length % 200 == 0 ? L'\\' : L'd';
        ++length;
    }
    g_longest[length] = 0;
    lstrcatW(g_longest, name);
    length += nameLength;
    if ((DWORD)length >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(path, g_longest, (size_t)(length + 1) * sizeof(wchar_t));
    return (DWORD)length;
}

// A module path of the longest length still names the box's caption, though
// its companion's path cannot fit.
static void runLongestPathCaptions(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport path = {0};
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL) && replace(&v, &path, &load, "GetModuleFileNameW", (void*)answerTheLongestPath)) {
        BoxWatch watch;
        failedPassiveStart(&v, &load, &watch);
        expect(&v, runningCompanions() == 0, "a companion runs");
        expectOneBox(&v, &watch, "Error Code is 206!", "Longest");
        expectLastErrorKept(&v, &load);
    }
    restoreImport(&path);
    finish("LongestModulePathStillCaptionsTheBox", &load, &v);
}

// A module file of the longest name, 255 characters, and no extension (a host
// loads such a file through its name and a final dot).
static DWORD WINAPI answerTheLongestBareName(HMODULE module, LPWSTR path, DWORD size) {
    (void)module;
    static const wchar_t directory[] = L"D:\\Paths\\";
    const DWORD directoryLength = (DWORD)(sizeof directory / sizeof directory[0]) - 1;
    if (directoryLength + 255 >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    lstrcpyW(path, directory);
    for (DWORD i = 0; i < 255; ++i) path[directoryLength + i] = L'c';
    path[directoryLength + 255] = 0;
    return directoryLength + 255;
}

// The caption holds the longest file name whole.
static void runLongestBareNameCaptions(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport path = {0};
    char caption[256];
    memset(caption, 'c', 255);
    caption[255] = 0;
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL) &&
        replace(&v, &path, &load, "GetModuleFileNameW", (void*)answerTheLongestBareName)) {
        BoxWatch watch;
        failedPassiveStart(&v, &load, &watch);
        expect(&v, runningCompanions() == 0, "a companion runs");
        expect(&v, watch.boxes == 1, "%d boxes", watch.boxes);
        expect(&v, lstrcmpA(watch.caption, caption) == 0, "caption of %d characters", lstrlenA(watch.caption));
        expectLastErrorKept(&v, &load);
    }
    restoreImport(&path);
    finish("LongestBareModuleNameCaptionsTheBoxWhole", &load, &v);
}

// ---- the box ----

static DWORD g_creationError;
static BOOL WINAPI creationFails(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                                 LPSECURITY_ATTRIBUTES thread, BOOL inheritHandles, DWORD flags, LPVOID environment,
                                 LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
    (void)application, (void)commandLine, (void)process, (void)thread, (void)inheritHandles, (void)flags;
    (void)environment, (void)currentDirectory, (void)startup, (void)created;
    SetLastError(g_creationError);
    return FALSE;
}

static int WINAPI noConversion(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int capacity) {
    (void)codePage, (void)flags, (void)text, (void)length, (void)wide, (void)capacity;
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
}

// The box's text goes through a conversion: when it is refused, the box is
// shown all the same, with no text.
static void runTextNotConverted(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport creation = {0}, conversion = {0};
    g_creationError = ERROR_FILE_NOT_FOUND;
    if (freshLoad(&v, &load, NULL) && replace(&v, &creation, &load, "CreateProcessW", (void*)creationFails) &&
        replace(&v, &conversion, &load, "MultiByteToWideChar", (void*)noConversion)) {
        BoxWatch watch;
        failedPassiveStart(&v, &load, &watch);
        expect(&v, runningCompanions() == 0, "a companion runs");
        expect(&v, traced("Osvardi: PlugInStartPassive: message box \"Error Code is 2!\""), "no trace line for the box");
        expectOneBox(&v, &watch, "", "Osvardi");
        expectLastErrorKept(&v, &load);
    }
    restoreImport(&conversion);
    restoreImport(&creation);
    finish("TextThatCannotBeConvertedLeavesTheBoxEmpty", &load, &v);
}

// What the module hands a conversion to UTF-16 of the box's text, recorded
// and then done as asked.
static const char kBoxText[] = "Error Code is 2!";
typedef struct ConversionCalls {
    int ofTheText;
    DWORD flags;
    int length;
} ConversionCalls;
static ConversionCalls g_conversion;

static int WINAPI recordConversion(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int capacity) {
    const int textLength = lstrlenA(kBoxText);
    const int same = length >= 0 ? length >= textLength && equalBytes(text, kBoxText, (size_t)textLength) &&
                                       (length == textLength || text[textLength] == 0)
                                 : lstrcmpA(text, kBoxText) == 0;
    if (same && g_conversion.ofTheText++ == 0) {
        g_conversion.flags = flags;
        g_conversion.length = length;
    }
    return MultiByteToWideChar(codePage, flags, text, length, wide, capacity);
}

// The box's text is converted as Windows documents the call for every ANSI
// code page, UTF-8 included: flags 0 or MB_ERR_INVALID_CHARS (UTF-8 refuses
// MB_PRECOMPOSED and the other flags with ERROR_INVALID_FLAGS, where Wine
// converts), and a length that is the text's own or -1 for one that ends in a
// zero (Wine reads any negative length as -1).
static void runTextConversionCall(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport creation = {0}, conversion = {0};
    g_creationError = ERROR_FILE_NOT_FOUND;
    memset(&g_conversion, 0, sizeof g_conversion);
    if (freshLoad(&v, &load, NULL) && replace(&v, &creation, &load, "CreateProcessW", (void*)creationFails) &&
        replace(&v, &conversion, &load, "MultiByteToWideChar", (void*)recordConversion)) {
        BoxWatch watch;
        failedPassiveStart(&v, &load, &watch);
        expectOneBox(&v, &watch, kBoxText, NULL);
        const int textLength = lstrlenA(kBoxText);
        if (expect(&v, g_conversion.ofTheText == 1, "%d conversions of the text, expected 1", g_conversion.ofTheText)) {
            expect(&v, (g_conversion.flags & ~(DWORD)MB_ERR_INVALID_CHARS) == 0, "flags 0x%x", g_conversion.flags);
            expect(&v, g_conversion.length == -1 || g_conversion.length == textLength ||
                           g_conversion.length == textLength + 1,
                   "length %d", g_conversion.length);
        }
        expectLastErrorKept(&v, &load);
    }
    restoreImport(&conversion);
    restoreImport(&creation);
    finish("BoxTextIsConvertedByTheDocumentedCall", &load, &v);
}

// ---- the directory ----

typedef struct OpenCall {
    int calls;
    wchar_t name[MAX_PATH];
    DWORD access;
    DWORD sharing;
    int attributes;
    DWORD disposition;
    DWORD flags;
    int model;
} OpenCall;
static OpenCall g_open;

static HANDLE WINAPI recordOpen(LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES attributes,
                                DWORD disposition, DWORD flags, HANDLE model) {
    if (g_open.calls++ == 0) {
        lstrcpynW(g_open.name, name, MAX_PATH);
        g_open.access = access;
        g_open.sharing = sharing;
        g_open.attributes = attributes != NULL;
        g_open.disposition = disposition;
        g_open.flags = flags;
        g_open.model = model != NULL;
    }
    return CreateFileW(name, access, sharing, attributes, disposition, flags, model);
}

// Each start opens the directory its path names as Windows documents the open
// of a directory whose identity alone is asked (backup semantics, which Wine
// does not need, and its attributes alone), and shares it every way, so that no
// other process is kept from reading, writing, renaming or deleting it meanwhile
// (Wine does not weigh the sharing of an open that reads no data).
static void runDirectoryOpens(void) {
    for (int active = 1; active >= 0; --active) {
        Verdict v = {0};
        Load load = {0};
        ReplacedImport opening = {0};
        resetSettingsKey(1);
        memset(&g_open, 0, sizeof g_open);
        if (freshLoad(&v, &load, NULL) && replace(&v, &opening, &load, "CreateFileW", (void*)recordOpen) &&
            startAndWait(&v, &load, active) && expect(&v, g_open.calls == 1, "%d opens, expected 1", g_open.calls)) {
            expect(&v, equalWide(g_open.name, binDirectory()), "opened another name");
            expect(&v, g_open.access == FILE_READ_ATTRIBUTES, "access 0x%x", g_open.access);
            expect(&v, g_open.sharing == (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), "sharing 0x%x",
                   g_open.sharing);
            expect(&v, !g_open.attributes, "security attributes were given");
            expect(&v, g_open.disposition == OPEN_EXISTING, "disposition %u", g_open.disposition);
            expect(&v, g_open.flags == FILE_FLAG_BACKUP_SEMANTICS, "flags 0x%x", g_open.flags);
            expect(&v, !g_open.model, "a template was given");
            expectLastErrorKept(&v, &load);
        }
        restoreImport(&opening);
        finish(active ? "DirectoryIsOpenedForItsIdentityAloneAndSharedEveryWay/Active"
                      : "DirectoryIsOpenedForItsIdentityAloneAndSharedEveryWay/Passive",
               &load, &v);
    }
}

static HANDLE WINAPI openRefused(LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES attributes,
                                 DWORD disposition, DWORD flags, HANDLE model) {
    (void)name, (void)access, (void)sharing, (void)attributes, (void)disposition, (void)flags, (void)model;
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

// A directory that cannot be opened at the start launches nothing, and the
// trace names the open's own error, not one of a look at no handle.
static void runDirectoryNotOpened(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport opening = {0};
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL) && replace(&v, &opening, &load, "CreateFileW", (void*)openRefused)) {
        BoxWatch watch;
        char line[600];
        failedPassiveStart(&v, &load, &watch);
        expect(&v, runningCompanions() == 0, "a companion runs");
        formatString(line, sizeof line, "Osvardi: \"%s\" is not the directory the module was loaded from: error 32",
                     binDirectoryText());
        expect(&v, traced(line), "no trace line [%s]", line);
        expectOneBox(&v, &watch, "Error Code is 1006!", NULL);
        expectLastErrorKept(&v, &load);
    }
    restoreImport(&opening);
    finish("DirectoryThatCannotBeOpenedLaunchesNothing", &load, &v);
}

// The module's unload and load again in place, as the loader calls its entry
// point, so that a replaced import is in place while the load runs. The trace
// is on for the load, as the case's own loads have it.
static int attachAgain(Verdict* v, HMODULE module) {
    typedef BOOL(WINAPI * EntryPoint)(HINSTANCE, DWORD, LPVOID);
    const unsigned char* base = (const unsigned char*)module;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)module)->e_lfanew);
    const EntryPoint entryPoint = (EntryPoint)(void*)(base + nt->OptionalHeader.AddressOfEntryPoint);
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    const int detached = expect(v, entryPoint(module, DLL_PROCESS_DETACH, NULL), "the detach failed");
    const int attached = detached && expect(v, entryPoint(module, DLL_PROCESS_ATTACH, NULL), "the attach failed");
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    return attached;
}

// A directory that could not be opened as the module was loaded: every start
// refuses with the open's own code and names it, not one of a look at no handle.
static void runDirectoryNotOpenedAtTheLoad(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport opening = {0};
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL) && replace(&v, &opening, &load, "CreateFileW", (void*)openRefused)) {
        const int attached = attachAgain(&v, load.m.handle);
        restoreImport(&opening);
        for (int start = 0; attached && start < 2; ++start) {
            BoxWatch watch;
            forgetTrace();
            failedPassiveStart(&v, &load, &watch);
            expect(&v, runningCompanions() == 0, "start %d: a companion runs", start + 1);
            expect(&v, traced("Osvardi: the identity of the module's directory is not known: error 32"),
                   "start %d: no trace line for the unknown identity", start + 1);
            expectOneBox(&v, &watch, "Error Code is 32!", NULL);
        }
        expectLastErrorKept(&v, &load);
    }
    restoreImport(&opening);
    finish("DirectoryThatCouldNotBeOpenedAtTheLoadLaunchesNothing", &load, &v);
}

static BOOL WINAPI identityNotHad(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    (void)file, (void)information;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Without the identity of the directory the module was loaded from, or of the
// one its path names now, no start can tell that they are one: nothing runs.
static void runIdentityNotHad(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport identity = {0};
    resetSettingsKey(1);
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL) &&
        replace(&v, &identity, &load, "GetFileInformationByHandle", (void*)identityNotHad)) {
        BoxWatch watch;
        failedPassiveStart(&v, &load, &watch);
        expect(&v, runningCompanions() == 0, "a companion runs");
        expect(&v, traced("Osvardi: the identity of the module's directory is not known: error 5 (access was denied)"),
               "no trace line for the unknown identity");
        expectOneBox(&v, &watch, "Error Code is 5!", NULL);
        restoreImport(&identity);

        // Asked again, the identity is had.
        expect(&v, startAndWait(&v, &load, 1), "no companion once the identity is had");
        endCompanions();

        if (replace(&v, &identity, &load, "GetFileInformationByHandle", (void*)identityNotHad)) {
            char line[600];
            forgetTrace();
            failedPassiveStart(&v, &load, &watch);
            expect(&v, runningCompanions() == 0, "a companion runs");
            formatString(line, sizeof line,
                         "Osvardi: \"%s\" is not the directory the module was loaded from: error 5 (access was denied)",
                         binDirectoryText());
            expect(&v, traced(line), "no trace line [%s]", line);
            expect(&v, traced("Osvardi: PlugInStartPassive: no companion path beside the module: error 1006 "
                              "(the module's directory is not the one it was loaded from)"),
                   "no trace line for the start");
            expectOneBox(&v, &watch, "Error Code is 1006!", NULL);
        }
        expectLastErrorKept(&v, &load);
    }
    restoreImport(&identity);
    finish("DirectoryWhoseIdentityIsNotHadLaunchesNothing", &load, &v);
}

// The platform's answer for each file asked of it, one part of the identity
// changed from the second question on (kIdentityParts).
static IdentityPart g_changedPart;
static int g_identityQuestions;
static BOOL WINAPI identityWithOnePartChanged(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (!GetFileInformationByHandle(file, information)) return FALSE;
    if (++g_identityQuestions >= 2) changeIdentityPart(information, g_changedPart);
    return TRUE;
}

// A directory that differs in any one part of its identity is another
// directory (a drive letter mapped to another volume since the load, a
// directory made again): nothing runs.
static void runIdentityPartChanged(void) {
    for (size_t i = 0; i < sizeof kIdentityParts / sizeof kIdentityParts[0]; ++i) {
        Verdict v = {0};
        Load load = {0};
        ReplacedImport identity = {0};
        g_changedPart = kIdentityParts[i].part;
        g_identityQuestions = 0;
        setCompanionEnvironment(0, 0, 0);
        if (freshLoad(&v, &load, NULL) &&
            replace(&v, &identity, &load, "GetFileInformationByHandle", (void*)identityWithOnePartChanged)) {
            BoxWatch watch;
            char line[600];
            failedPassiveStart(&v, &load, &watch);
            restoreImport(&identity);
            expect(&v, runningCompanions() == 0, "a companion runs");
            expect(&v, g_identityQuestions == 2, "%d identities asked, expected 2", g_identityQuestions);
            formatString(line, sizeof line,
                         "Osvardi: \"%s\" is not the directory the module was loaded from: error 1006 "
                         "(the module's directory is not the one it was loaded from)",
                         binDirectoryText());
            expect(&v, traced(line), "no trace line [%s]", line);
            expectOneBox(&v, &watch, "Error Code is 1006!", NULL);
            expectLastErrorKept(&v, &load);
        }
        restoreImport(&identity);
        char name[96];
        formatString(name, sizeof name, "DirectoryThatDiffersInOnePartOfItsIdentityLaunchesNothing/%s", kIdentityParts[i].name);
        finish(name, &load, &v);
    }
}

// The box's caption is the module's name, read when the first box is shown and
// kept for the load: a later box has it even when the path can no longer be had.
static void runCaptionReadOnce(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport creation = {0}, path = {0};
    g_creationError = ERROR_FILE_NOT_FOUND;
    g_firstAnswer.length = 0;
    g_firstAnswer.error = ERROR_SUCCESS;
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL)) {
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        BoxWatch watch;
        HANDLE watcher = startWatchingBoxes(&watch);
        if (replace(&v, &creation, &load, "CreateProcessW", (void*)creationFails)) {
            expect(&v, load.m.startPassive(&info) == 1, "the first start did not return 1");
        }
        restoreImport(&creation);
        if (replace(&v, &path, &load, "GetModuleFileNameW", (void*)answerModulePath)) {
            expect(&v, load.m.startPassive(&info) == 1, "the second start did not return 1");
        }
        restoreImport(&path);
        stopWatchingBoxes(&watch, watcher);
        if (expect(&v, watch.boxes == 2, "%d boxes, expected 2", watch.boxes)) {
            expect(&v, lstrcmpA(watch.text, "Error Code is 2!") == 0, "first box [%s]", watch.text);
            expect(&v, lstrcmpA(watch.lastText, "Error Code is 6!") == 0, "second box [%s]", watch.lastText);
            expect(&v, lstrcmpA(watch.caption, "Osvardi") == 0, "first caption [%s]", watch.caption);
            expect(&v, lstrcmpA(watch.lastCaption, "Osvardi") == 0, "second caption [%s]", watch.lastCaption);
        }
        expect(&v, runningCompanions() == 0, "a companion runs");
    }
    finish("BoxCaptionIsReadOnceALoad", &load, &v);
}

// A record beyond the highest address the process can use: the platform
// cannot even say what lies there, and the record counts as unreadable.
static void runRecordBeyondTheAddresses(void) {
    Verdict v = {0};
    Load load = {0};
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL)) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        void* beyond = (void*)((uintptr_t)system.lpMaximumApplicationAddress + 1);
        char line[256], value[64];
        DWORD size = sizeof value, type = 0;
        resetSettingsKey(1);
        forgetTrace();
        expect(&v, load.m.initialize(harnessWindow(), (PlugInInfo*)beyond) == 0, "the registration was not refused");
        expect(&v, load.m.getLastError() == (int32_t)PlugInErrorParameter, "error code %d", load.m.getLastError());
        expect(&v, load.m.startActive((const PlugInStartInfo*)beyond) == 1, "the start did not return 1");
        expect(&v, runningCompanions() == 0, "a companion runs");
        expect(&v, !readHostIp(value, &size, &type), "HostIP was written");
        formatString(line, sizeof line, "Osvardi: PlugInInitialize: window %p, record %p (not readable)", (void*)harnessWindow(),
                     beyond);
        expect(&v, traced(line), "no trace line [%s]", line);
        formatString(line, sizeof line, "Osvardi: PlugInStartActive: record %p (not readable)", beyond);
        expect(&v, traced(line), "no trace line [%s]", line);
        formatString(line, sizeof line, "Osvardi: PlugInStartActive: record %p not readable: nothing written or launched",
                     beyond);
        expect(&v, traced(line), "no trace line [%s]", line);
    }
    finish("RecordBeyondTheProcessesAddressesIsRefused", &load, &v);
}

// What Windows may answer for reserved pages: their protection is undefined
// there (here read-write); only the state says that they hold nothing.
static SIZE_T WINAPI reservedPagesThatSayReadWrite(LPCVOID address, PMEMORY_BASIC_INFORMATION region, SIZE_T size) {
    const SIZE_T answer = VirtualQuery(address, region, size);
    if (answer == sizeof *region) {
        region->State = MEM_RESERVE;
        region->Protect = PAGE_READWRITE;
    }
    return answer;
}

static void runRecordOnReservedPages(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport query = {0};
    setCompanionEnvironment(0, 0, 0);
    if (freshLoad(&v, &load, NULL) &&
        replace(&v, &query, &load, "VirtualQuery", (void*)reservedPagesThatSayReadWrite)) {
        PlugInInfo record;
        memset(&record, 0, sizeof record);
        record.recordSize = sizeof record;
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        char value[64];
        DWORD size = sizeof value, type = 0;
        resetSettingsKey(1);
        expect(&v, load.m.initialize(harnessWindow(), &record) == 0, "the registration was not refused");
        expect(&v, load.m.getLastError() == (int32_t)PlugInErrorParameter, "error code %d", load.m.getLastError());
        expect(&v, load.m.startActive(&info) == 1, "the start did not return 1");
        expect(&v, runningCompanions() == 0, "a companion runs");
        expect(&v, !readHostIp(value, &size, &type), "HostIP was written");
        restoreImport(&query);
    }
    finish("RecordOnReservedPagesIsRefusedWhateverTheirProtectionReads", &load, &v);
}

// ---- the stop ----

static DWORD WINAPI ownerOfAWindowThatWentAway(HWND window, LPDWORD process) {
    (void)window, (void)process;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

// Every request posted before this has been counted once the companion answers it.
static int flushed(void) {
    PostMessageA(controlWindow(), WM_APP, 0, 0);
    return waitUntil(reportHas, (void*)"flush", 10000);
}

static void runOwnerNotRead(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport owner = {0};
    resetSettingsKey(1);
    if (freshLoad(&v, &load, NULL)) {
        setCompanionEnvironment(0, 1, 0);
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        if (expect(&v, load.m.startActive(&info) == 1, "the start did not return 1") &&
            expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up") &&
            replace(&v, &owner, &load, "GetWindowThreadProcessId", (void*)ownerOfAWindowThatWentAway)) {
            const DWORD process = reportNumber("pid");
            char line[256];
            forgetTrace();
            expect(&v, load.m.stopActive() == 0, "the stop did not return 0");
            if (expect(&v, debugOutputCount("") == 5, "%d trace lines, expected 5", debugOutputCount(""))) {
                formatString(line, sizeof line,
                             "Osvardi: PlugInStopActive: no top-level window of process %u: asking the control window in the block",
                             process);
                expect(&v, lstrcmpA(tracedLine(1), line) == 0, "[%s], expected [%s]", tracedLine(1), line);
                expect(&v, startsWith(tracedLine(2), "Osvardi: PlugInStopActive: block names window 0x") &&
                               contains(tracedLine(2), " of process 0, not of the companion"),
                       "[%s]", tracedLine(2));
                formatString(line, sizeof line,
                             "Osvardi: PlugInStopActive: 0 top-level windows of process %u, 0 stop requests posted", process);
                expect(&v, lstrcmpA(tracedLine(3), line) == 0, "[%s], expected [%s]", tracedLine(3), line);
            }
            expect(&v, flushed(), "the companion did not answer");
            expect(&v, countLines("stop-request ") == 0, "%d stop requests", countLines("stop-request "));
            expect(&v, runningCompanions() == 1, "the companion does not run");
            expectLastErrorKept(&v, &load);
        }
    }
    restoreImport(&owner);
    setCompanionEnvironment(0, 0, 0);
    finish("WindowsWhoseOwnerCannotBeReadGetNoRequest", &load, &v);
}

// A look that fails but still writes an owner: Windows names only the answer 0
// as the failure, so the owner written with it is no one's, even when it is
// the companion's.
static DWORD g_ownerWrittenOnFailure;
static DWORD WINAPI failedLookThatWritesAnOwner(HWND window, LPDWORD process) {
    (void)window;
    if (process != NULL) *process = g_ownerWrittenOnFailure;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

static void runOwnerWrittenOnFailure(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport owner = {0};
    resetSettingsKey(1);
    if (freshLoad(&v, &load, NULL)) {
        setCompanionEnvironment(0, 1, 0);
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        if (expect(&v, load.m.startActive(&info) == 1, "the start did not return 1") &&
            expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up")) {
            const DWORD process = reportNumber("pid");
            g_ownerWrittenOnFailure = process;
            if (replace(&v, &owner, &load, "GetWindowThreadProcessId", (void*)failedLookThatWritesAnOwner)) {
                char line[256];
                forgetTrace();
                expect(&v, load.m.stopActive() == 0, "the stop did not return 0");
                formatString(line, sizeof line,
                             "Osvardi: PlugInStopActive: 0 top-level windows of process %u, 0 stop requests posted", process);
                expect(&v, traced(line), "no trace line [%s]; the lines:\n%s", line, debugOutputLines());
                expectLastErrorKept(&v, &load);
            }
        }
    }
    restoreImport(&owner);
    setCompanionEnvironment(0, 0, 0);
    finish("OwnerWrittenByAFailedLookIsNotTrusted", &load, &v);
}

typedef struct BlockCalls {
    int opens;
    int badOpens;  // inheritable, or of another name
    int maps;
    int badMaps;   // at another offset, or of another size than 4 bytes
    void* views[8];  // the first views mapped
} BlockCalls;
static BlockCalls g_block;

static HANDLE WINAPI recordOpenMapping(DWORD access, BOOL inherit, LPCSTR name) {
    ++g_block.opens;
    g_block.badOpens += inherit != FALSE || name == NULL || lstrcmpA(name, PLUGIN_SHARED_BLOCK_NAME) != 0;
    return OpenFileMappingA(access, inherit, name);
}

static LPVOID WINAPI recordMapView(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    g_block.badMaps += offsetHigh != 0 || offsetLow != 0 || bytes != 4;
    void* view = MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
    if (g_block.maps < (int)(sizeof g_block.views / sizeof g_block.views[0])) g_block.views[g_block.maps] = view;
    ++g_block.maps;
    return view;
}

// How many of the views recorded are still mapped.
static int viewsStillMapped(void) {
    int mapped = 0;
    for (int i = 0; i < g_block.maps && i < (int)(sizeof g_block.views / sizeof g_block.views[0]); ++i) {
        MEMORY_BASIC_INFORMATION region;
        mapped += g_block.views[i] == NULL || VirtualQuery(g_block.views[i], &region, sizeof region) != sizeof region ||
                  region.State != MEM_FREE;
    }
    return mapped;
}

// The stop's handle to the block is the module's alone: not inheritable, so a
// process that another thread of the host starts meanwhile does not get it.
// And it maps the block's first 4 bytes, all that a companion must make:
// Windows documents every byte of a view as within the mapping's size, which
// Wine does not hold its callers to.
static void runStopOpensTheBlock(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport opening = {0}, mapping = {0};
    resetSettingsKey(1);
    if (freshLoad(&v, &load, NULL)) {
        // The companion keeps its block through the walk, so every window's open finds it.
        setCompanionEnvironment(0, 1, 0);
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        memset(&g_block, 0, sizeof g_block);
        if (expect(&v, load.m.startActive(&info) == 1, "the start did not return 1") &&
            expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up") &&
            replace(&v, &opening, &load, "OpenFileMappingA", (void*)recordOpenMapping) &&
            replace(&v, &mapping, &load, "MapViewOfFile", (void*)recordMapView)) {
            expect(&v, load.m.stopActive() == 0, "the stop did not return 0");
            restoreImport(&mapping);
            restoreImport(&opening);
            expect(&v, waitUntil(reportHas, (void*)"stop-request", 5000), "no stop request came");
            expect(&v, g_block.opens >= 1, "the block was not opened");
            expect(&v, g_block.badOpens == 0, "%d of %d opens inheritable or of another name", g_block.badOpens,
                   g_block.opens);
            expect(&v, g_block.maps == g_block.opens, "%d views of %d opens", g_block.maps, g_block.opens);
            expect(&v, g_block.badMaps == 0, "%d of %d views not the first 4 bytes", g_block.badMaps, g_block.maps);
            expect(&v, viewsStillMapped() == 0, "%d views still mapped after the stop", viewsStillMapped());
            expectLastErrorKept(&v, &load);
        }
    }
    restoreImport(&mapping);
    restoreImport(&opening);
    setCompanionEnvironment(0, 0, 0);
    finish("StopOpensTheBlockForItselfAloneAndMapsItsFourBytes", &load, &v);
}

// The module's closes of a null handle, key or view. Windows raises an
// invalid-handle exception for such a close in a process under a debugger.
static int g_nullCloses;
static BOOL WINAPI recordCloseHandle(HANDLE handle) {
    g_nullCloses += handle == NULL;
    return CloseHandle(handle);
}
static LONG WINAPI recordCloseKey(HKEY key) {
    g_nullCloses += key == NULL;
    return RegCloseKey(key);
}
static BOOL WINAPI recordUnmapView(LPCVOID view) {
    g_nullCloses += view == NULL;
    return UnmapViewOfFile(view);
}

// An owner that holds nothing closes nothing: through a session's starts and
// stops, the first start's empty companion slot among them.
static void runOwnersThatHoldNothing(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport handles = {0}, keys = {0}, views = {0};
    resetSettingsKey(1);
    g_nullCloses = 0;
    if (freshLoad(&v, &load, NULL) && replace(&v, &handles, &load, "CloseHandle", (void*)recordCloseHandle) &&
        replace(&v, &keys, &load, "RegCloseKey", (void*)recordCloseKey) &&
        replace(&v, &views, &load, "UnmapViewOfFile", (void*)recordUnmapView)) {
        setCompanionEnvironment(0, 0, 0);
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        if (expect(&v, load.m.startActive(&info) == 1, "the start did not return 1") &&
            expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up")) {
            expect(&v, load.m.stopActive() == 0, "the active stop did not return 0");
            expect(&v, load.m.stopPassive() == 1, "the passive stop did not return 1");
            expect(&v, g_nullCloses == 0, "%d closes of nothing", g_nullCloses);
        }
    }
    restoreImport(&views);
    restoreImport(&keys);
    restoreImport(&handles);
    finish("OwnersThatHoldNothingCloseNothing", &load, &v);
}

// ---- the trace's words ----

static void runTraceWords(void) {
    for (size_t i = 0; i < sizeof kErrorWords / sizeof kErrorWords[0]; ++i) {
        const ErrorWords* c = &kErrorWords[i];
        Verdict v = {0};
        Load load = {0};
        ReplacedImport creation = {0};
        g_creationError = c->code;
        setCompanionEnvironment(0, 0, 0);
        if (freshLoad(&v, &load, NULL) && replace(&v, &creation, &load, "CreateProcessW", (void*)creationFails)) {
            const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
            char wanted[700];
            const char* got;
            forgetTrace();
            expect(&v, load.m.startActive(&info) == 1, "the start did not return 1");
            expect(&v, runningCompanions() == 0, "a companion runs");
            formatString(wanted, sizeof wanted, "Osvardi: PlugInStartActive: companion \"%s%s\" not started: error %u%s",
                         binDirectoryText(), PLUGIN_SERVER_COMPANION, c->code, c->words);
            const int lines = tracedStarting("Osvardi: PlugInStartActive: companion ", &got);
            expect(&v, lines == 1 && lstrcmpA(got, wanted) == 0, "%d lines, the first [%s], expected [%s]", lines, got,
                   wanted);
            expectLastErrorKept(&v, &load);
        }
        restoreImport(&creation);
        char name[64];
        formatString(name, sizeof name, "TraceWordsNameTheCodeOfAFailedCall/%u", c->code);
        finish(name, &load, &v);
    }
}

static int g_boxAnswer;
static int WINAPI answerBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    (void)owner, (void)text, (void)caption, (void)type;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return g_boxAnswer;
}

// A box that was not shown (kBoxAnswers) is named so in the trace.
static void runBoxAnswers(void) {
    for (size_t i = 0; i < sizeof kBoxAnswers / sizeof kBoxAnswers[0]; ++i) {
        const BoxAnswer* c = &kBoxAnswers[i];
        Verdict v = {0};
        Load load = {0};
        ReplacedImport creation = {0}, box = {0};
        g_creationError = ERROR_ACCESS_DENIED;
        g_boxAnswer = c->answer;
        if (freshLoad(&v, &load, NULL) && replace(&v, &creation, &load, "CreateProcessW", (void*)creationFails) &&
            replace(&v, &box, &load, "MessageBoxW", (void*)answerBox)) {
            const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
            const char* got;
            forgetTrace();
            expect(&v, load.m.startPassive(&info) == 1, "the start did not return 1");
            expect(&v, traced("Osvardi: PlugInStartPassive: message box \"Error Code is 5!\""), "no trace line for the box");
            const int lines = tracedStarting("Osvardi: PlugInStartPassive: message box not shown", &got);
            expect(&v, lines == c->notShown, "%d lines of a box not shown", lines);
            expect(&v, !c->notShown ||
                           lstrcmpA(got, "Osvardi: PlugInStartPassive: message box not shown: error 8 (not enough memory)") == 0,
                   "[%s]", got);
            expectLastErrorKept(&v, &load);
        }
        restoreImport(&box);
        restoreImport(&creation);
        char name[96];
        formatString(name, sizeof name, "BoxThatWasNotShownIsTraced/%s", c->name);
        finish(name, &load, &v);
    }
}

// ---- the load ----

// Each call that asks the loader to leave the module out of thread starts and ends.
static HMODULE g_threadCallsDisabledFor;
static int g_threadCallsDisabled;
static BOOL WINAPI recordThreadCallsDisabled(HMODULE module) {
    if (g_threadCallsDisabled++ == 0) g_threadCallsDisabledFor = module;
    return DisableThreadLibraryCalls(module);
}

// The entry point has load and unload work only: the load asks, for its own
// image, not to be called for each thread the host starts and ends, which
// Windows would otherwise do under the loader lock.
static void runLoadAsksNoThreadCalls(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport disabling = {0};
    g_threadCallsDisabled = 0;
    g_threadCallsDisabledFor = NULL;
    if (freshLoad(&v, &load, NULL) &&
        replace(&v, &disabling, &load, "DisableThreadLibraryCalls", (void*)recordThreadCallsDisabled)) {
        const int attached = attachAgain(&v, load.m.handle);
        restoreImport(&disabling);
        if (attached && expect(&v, g_threadCallsDisabled == 1, "%d calls, expected 1", g_threadCallsDisabled)) {
            expect(&v, g_threadCallsDisabledFor == load.m.handle, "asked for %p, the module is %p",
                   (void*)g_threadCallsDisabledFor, (void*)load.m.handle);
        }
    }
    restoreImport(&disabling);
    finish("LoadAsksNotToBeCalledForThreads", &load, &v);
}

// A thread slot as the platform may answer it: slot 0, which this process
// holds for the case, so that slot is never given back for real.
static DWORD WINAPI answerSlotZero(void) { return 0; }
static DWORD g_slotsFreed[4];
static int g_slotFrees;
static BOOL WINAPI recordSlotFreed(DWORD slot) {
    if (g_slotFrees < 4) g_slotsFreed[g_slotFrees] = slot;
    ++g_slotFrees;
    return slot == 0 ? TRUE : TlsFree(slot);
}

// Any slot but TLS_OUT_OF_INDEXES is the load's, slot 0 as well, and its
// unload gives back whichever it got.
static void runSlotZeroGivenBack(void) {
    Verdict v = {0};
    Load load = {0};
    ReplacedImport freeing = {0}, slotZero = {0};
    g_slotFrees = 0;
    // Slot 0 held before the load (here, when no one holds it yet), so the load's own slot is another.
    DWORD held = TlsAlloc();
    if (held != 0 && held != TLS_OUT_OF_INDEXES) TlsFree(held);
    if (freshLoad(&v, &load, NULL) &&
        replace(&v, &freeing, &load, "TlsFree", (void*)recordSlotFreed) &&
        replace(&v, &slotZero, &load, "TlsAlloc", (void*)answerSlotZero)) {
        int attached = attachAgain(&v, load.m.handle);  // the load's slot given back; slot 0 taken
        restoreImport(&slotZero);
        attached = attached && attachAgain(&v, load.m.handle);  // slot 0 given back; a real slot taken again
        restoreImport(&freeing);
        if (attached && expect(&v, g_slotFrees == 2, "%d slots given back, expected 2", g_slotFrees)) {
            expect(&v, g_slotsFreed[0] != 0, "the first slot given back is 0");
            expect(&v, g_slotsFreed[1] == 0, "the second slot given back is %u, not 0", g_slotsFreed[1]);
        }
    }
    restoreImport(&slotZero);
    restoreImport(&freeing);
    finish("UnloadGivesBackSlotZeroToo", &load, &v);
    if (held == 0) TlsFree(held);
}

// Every thread slot the process can still have, taken; returns how many.
static DWORD g_slots[4096];
static int takeEveryThreadSlot(void) {
    int count = 0;
    for (DWORD slot; count < (int)(sizeof g_slots / sizeof g_slots[0]) && (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) {
        g_slots[count++] = slot;
    }
    return count;
}

static void giveSlotsBack(int count) {
    for (int i = 0; i < count; ++i) TlsFree(g_slots[i]);
}

static int freeThreadSlots(void) {
    const int count = takeEveryThreadSlot();
    giveSlotsBack(count);
    return count;
}

// A load takes one thread slot and its unload gives it back, so a host that
// loads and unloads the module again and again never runs out of them.
static void runThreadSlotGivenBack(void) {
    Verdict v = {0};
    wchar_t path[MAX_PATH];
    binPath(path, MAX_PATH, L"Osvardi.dll");
    if (expect(&v, GetModuleHandleW(path) == NULL, "the module is loaded already")) {
        const int before = freeThreadSlots();
        HMODULE loaded = LoadLibraryW(path);
        if (expect(&v, loaded != NULL, "the module did not load")) {
            const int loadedFree = freeThreadSlots();
            expect(&v, loadedFree == before - 1, "%d free slots while loaded, %d before", loadedFree, before);
            FreeLibrary(loaded);
        }
        expect(&v, GetModuleHandleW(path) == NULL, "the module stays loaded");
        const int after = freeThreadSlots();
        expect(&v, after == before, "%d free slots after the unload, %d before", after, before);
    }
    finishCase("ThreadSlot", "IsGivenBackAtUnload", &v);
}

// A host that holds every thread slot when it loads the module: the module's
// entry point refuses the load (the loader then answers ERROR_DLL_INIT_FAILED),
// before anything of it runs that could write a line, and leaves nothing loaded.
static void runLoadWithoutASlot(void) {
    Verdict v = {0};
    wchar_t path[MAX_PATH];
    binPath(path, MAX_PATH, L"Osvardi.dll");
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    if (expect(&v, GetModuleHandleW(path) == NULL, "the module is loaded already")) {
        const int slots = takeEveryThreadSlot();
        forgetTrace();
        SetLastError(ERROR_SUCCESS);
        HMODULE refused = LoadLibraryW(path);
        const DWORD error = GetLastError();
        const char* first;
        const int refusedLines = tracedStarting("Osvardi: ", &first);
        giveSlotsBack(slots);
        expect(&v, slots > 0, "no slot was free");
        expect(&v, refused == NULL, "the load was not refused");
        expect(&v, error == ERROR_DLL_INIT_FAILED, "error %u, expected %u", error, (DWORD)ERROR_DLL_INIT_FAILED);
        expect(&v, GetModuleHandleW(path) == NULL, "the module stays loaded");
        expect(&v, refusedLines == 0, "the refused load wrote %d trace lines, the first [%s]", refusedLines, first);
        if (refused != NULL) FreeLibrary(refused);
        // With a slot free again the same module loads, and its trace is seen here.
        HMODULE loaded = LoadLibraryW(path);
        if (expect(&v, loaded != NULL, "the module does not load with a slot free")) {
            const PlugInGetLastErrorFn getLastError =
                PLUGIN_EXPORT(PlugInGetLastErrorFn, GetProcAddress(loaded, "PlugInGetLastError"));
            if (getLastError != NULL) getLastError();
            expect(&v, debugOutputCount("") > 0, "no trace line of the load is seen here");
            FreeLibrary(loaded);
        }
    }
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    finishCase("LoadWithoutAThreadSlot", "IsRefusedAndLeavesNothingLoaded", &v);
}

void runFailurePathCases(void) {
    debugOutputBegin();
    useCompanionReport("companion-report");
    runHostAddressNotWritten();
    runHostAddressCalls();
    runCreationCalls();
    runPathCases();
    runShortPathNeedsNoRoom();
    runLongPathsRoomIsGivenBack();
    runLongestPathCaptions();
    runLongestBareNameCaptions();
    runTextNotConverted();
    runTextConversionCall();
    runDirectoryOpens();
    runDirectoryNotOpened();
    runDirectoryNotOpenedAtTheLoad();
    runIdentityNotHad();
    runIdentityPartChanged();
    runCaptionReadOnce();
    runRecordBeyondTheAddresses();
    runRecordOnReservedPages();
    runOwnerNotRead();
    runOwnerWrittenOnFailure();
    runStopOpensTheBlock();
    runOwnersThatHoldNothing();
    runTraceWords();
    runBoxAnswers();
    runLoadAsksNoThreadCalls();
    runSlotZeroGivenBack();
    runThreadSlotGivenBack();
    runLoadWithoutASlot();
    resetSettingsKey(0);
    debugOutputEnd();
}
