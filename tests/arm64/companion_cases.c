// Both starts and both stops through the built module, with the stand-in
// companions beside it: HostIP, the exact command line, the missing
// companion (silent on the active side, a box on the passive one), one stop
// request per top-level window, the passive latch, the stop before the first window.
#include <string.h>

#include "companion.h"

// The report file is the one channel from a companion back to these cases: runCompanionCases sets
// its path once, setCompanionEnvironment deletes the file before each case, and the helpers below
// read it afresh on each query, so they can be polled while the companion is still writing.
static char g_reportPath[MAX_PATH];
static char g_report[8192];

// ---- what the companion reported ----

static void readReport(void) {
    // Emptied first, so that a file that is not there yet reads as an empty report and not as the
    // text of an earlier read.
    g_report[0] = 0;
    // The share flags let the open succeed while another process holds the file open for writing,
    // and leave it free to be deleted.
    HANDLE file = CreateFileA(g_reportPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD read = 0;
    // One byte is kept for the terminator, so at most 8191 bytes of a report are seen.
    ReadFile(file, g_report, sizeof g_report - 1, &read, NULL);
    g_report[read] = 0;
    CloseHandle(file);
}

// The rest of the first line that starts with key and a blank, in value; 0 if none.
int reportValue(const char* key, char* value, size_t capacity) {
    readReport();
    const size_t keyLength = strlen(key);
    for (const char* line = g_report; *line != 0;) {
        const char* end = line;
        while (*end != 0 && *end != '\n') ++end;
        if ((size_t)(end - line) >= keyLength && equalBytes(line, key, keyLength) &&
            (line[keyLength] == ' ' || line + keyLength == end)) {
            const char* start = line + keyLength + (line + keyLength < end);
            size_t length = (size_t)(end - start);
            if (length >= capacity) length = capacity - 1;
            memcpy(value, start, length);
            value[length] = 0;
            return 1;
        }
        line = *end != 0 ? end + 1 : end;
    }
    return 0;
}

int reportHas(void* key) {
    char ignored[8];
    return reportValue((const char*)key, ignored, sizeof ignored);
}

int countLines(const char* key) {
    readReport();
    int count = 0;
    const size_t keyLength = strlen(key);
    for (const char* line = g_report; *line != 0; ++line) {
        if ((line == g_report || line[-1] == '\n') && equalBytes(line, key, keyLength)) ++count;
    }
    return count;
}

// The decimal number after key, or 0.
DWORD reportNumber(const char* key) {
    char text[16];
    DWORD value = 0;
    if (!reportValue(key, text, sizeof text)) return 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (DWORD)(*p - '0');
    return value;
}

// ---- message boxes of this process, closed by a second thread ----

static BOOL CALLBACK inspectControl(HWND control, LPARAM context) {
    BoxWatch* watch = (BoxWatch*)context;
    char className[32] = {0};
    GetClassNameA(control, className, sizeof className);
    const LONG style = GetWindowLongA(control, GWL_STYLE);
    if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(control)) {
        const HICON icon = (HICON)SendMessageA(control, STM_GETICON, 0, 0);
        // By their low halves: a 64-bit process may be handed an icon handle zero-extended.
        watch->exclamationIcon |= (uint32_t)(uintptr_t)icon == (uint32_t)(uintptr_t)LoadIconA(NULL, IDI_EXCLAMATION);
    }
    if (lstrcmpiA(className, "Button") == 0 && IsWindowVisible(control)) ++watch->buttons;
    return TRUE;
}

DWORD WINAPI watchBoxes(void* context) {
    BoxWatch* watch = (BoxWatch*)context;
    while (!watch->stop) {
        for (HWND box = FindWindowExA(NULL, NULL, "#32770", NULL); box != NULL; box = FindWindowExA(NULL, box, "#32770", NULL)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            if (owner != GetCurrentProcessId() || !IsWindowVisible(box)) continue;
            if (watch->boxes == 0) {
                GetWindowTextA(box, watch->caption, sizeof watch->caption);
                GetDlgItemTextA(box, 0xFFFF, watch->text, sizeof watch->text);
                EnumChildWindows(box, inspectControl, (LPARAM)watch);
            }
            GetWindowTextA(box, watch->lastCaption, sizeof watch->lastCaption);
            GetDlgItemTextA(box, 0xFFFF, watch->lastText, sizeof watch->lastText);
            InterlockedIncrement(&watch->boxes);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            Sleep(200);  // the box goes before it is looked for again
        }
        Sleep(20);
    }
    return 0;
}

HANDLE startWatchingBoxes(BoxWatch* watch) {
    memset(watch, 0, sizeof *watch);
    return CreateThread(NULL, 0, watchBoxes, watch, 0, NULL);
}

void stopWatchingBoxes(BoxWatch* watch, HANDLE watcher) {
    InterlockedExchange(&watch->stop, 1);
    WaitForSingleObject(watcher, 5000);
    CloseHandle(watcher);
}

// ---- the settings key, the module copies ----

void resetSettingsKey(int present) {
    HKEY key = NULL;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY);
    if (present && RegCreateKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL) ==
                       ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

int readHostIp(char* value, DWORD* size, DWORD* type) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    LONG status = RegQueryValueExA(key, PLUGIN_HOST_ADDRESS_VALUE, NULL, type, (BYTE*)value, size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// The module copied into a directory of the bin directory, with no companion beside it.
static int lonelyCopy(const wchar_t* directory, const wchar_t* moduleName, wchar_t* path) {
    wchar_t built[MAX_PATH];
    binPath(path, MAX_PATH, directory);
    // Fails harmlessly when an earlier case has already made the directory, since several rows
    // share one; the copy below shows whether the directory is usable.
    CreateDirectoryW(path, NULL);
    lstrcatW(path, L"\\");
    lstrcatW(path, moduleName);
    // FALSE lets the copy replace one left by an earlier case or run.
    return CopyFileW(binPath(built, MAX_PATH, L"Osvardi.dll"), path, FALSE);
}

void endCompanion(DWORD processId, DWORD waitMs, int* ended) {
    HANDLE process = processId != 0 ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId) : NULL;
    *ended = process == NULL || WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0;
    if (process != NULL && !*ended) TerminateProcess(process, 1);
    if (process != NULL) {
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

void setCompanionEnvironment(DWORD extraWindows, int keepRunning, DWORD firstWindowDelay) {
    char number[16];
    wsprintfA(number, "%lu", extraWindows);
    SetEnvironmentVariableA("OSVARDI_COMPANION_EXTRA_WINDOWS", number);
    SetEnvironmentVariableA("OSVARDI_COMPANION_KEEP_RUNNING", keepRunning ? "1" : NULL);
    wsprintfA(number, "%lu", firstWindowDelay);
    SetEnvironmentVariableA("OSVARDI_COMPANION_FIRST_WINDOW_DELAY", number);
    DeleteFileA(g_reportPath);
}

PlugInStartInfo startInfo(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t value, uint16_t number) {
    PlugInStartInfo info;
    memset(&info, 0, sizeof info);
    info.hostAddress = PLUGIN_HOST_ADDRESS(a, b, c, d);
    info.launchValue = value;
    info.launchNumber = number;
    return info;
}

int registered(Exports* m, const wchar_t* path) {
    PlugInInfo info;
    memset(&info, 0, sizeof info);
    info.recordSize = sizeof info;
    info.interfaceVersion = PlugInInterfaceVersion;
    return loadModule(m, path) && m->initialize(harnessWindow(), &info) == 1;
}

// ---- the starts ----

typedef struct StartCase {
    const char* name;
    int active;
    uint8_t address[4];
    uint32_t launchValue;
    uint16_t launchNumber;
    const char* hostIp;
    const char* arguments;  // after the quoted path; the host window follows on the active side
} StartCase;

// The extremes pin down the number formats: launchValue is lowercase hexadecimal without padding
// or prefix, so 0 is "0" and not "00000000", while launchNumber is decimal up to the 16-bit limit
// of 65535.
static const StartCase kStartCases[] = {
    {"Active", 1, {192, 0, 2, 10}, 0xE0010203u, 5000, "192.0.2.10", "e0010203 5000"},
    {"Passive", 0, {192, 0, 2, 10}, 0xE0010203u, 5000, "192.0.2.10", "e0010203 5000"},
    {"ActiveExtremes", 1, {255, 255, 255, 255}, 0xFFFFFFFFu, 65535, "255.255.255.255", "ffffffff 65535"},
    {"PassiveZeros", 0, {0, 0, 0, 0}, 0, 0, "0.0.0.0", "0 0"},
};

static void runStartCases(void) {
    for (size_t i = 0; i < sizeof kStartCases / sizeof kStartCases[0]; ++i) {
        const StartCase* c = &kStartCases[i];
        Verdict v = {0};
        Exports m;
        resetSettingsKey(1);
        setCompanionEnvironment(0, 0, 0);
        if (expect(&v, registered(&m, NULL), "the module did not register")) {
            const PlugInStartInfo info = startInfo(c->address[0], c->address[1], c->address[2], c->address[3],
                                                   c->launchValue, c->launchNumber);
            const int32_t result = c->active ? m.startActive(&info) : m.startPassive(&info);
            expect(&v, result == 1, "the start returned %d", result);
            if (expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up")) {
                char wanted[600], got[600], directory[MAX_PATH];
                const DWORD length = GetModuleFileNameA(m.handle, directory, MAX_PATH);
                directory[length - lstrlenA("Osvardi.dll")] = 0;  // the built module, beside the companions
                if (c->active) {
                    wsprintfA(wanted, "\"%s%s\" %s %lx", directory, PLUGIN_SERVER_COMPANION, c->arguments,
                              (DWORD)(uintptr_t)harnessWindow());
                } else {
                    wsprintfA(wanted, "\"%s%s\" %s", directory, PLUGIN_CLIENT_COMPANION, c->arguments);
                }
                reportValue("command-line", got, sizeof got);
                expect(&v, lstrcmpA(got, wanted) == 0, "command line [%s], expected [%s]", got, wanted);
                reportValue("host-address", got, sizeof got);
                expect(&v, lstrcmpA(got, c->hostIp) == 0, "the companion read HostIP %s", got);
                DWORD type = 0, size = sizeof got;
                expect(&v, readHostIp(got, &size, &type) && type == REG_SZ && lstrcmpA(got, c->hostIp) == 0,
                       "HostIP in the registry is not the string %s", c->hostIp);
            }
            int ended = 0;
            const int32_t stopped = c->active ? m.stopActive() : m.stopPassive();
            expect(&v, stopped == (c->active ? 0 : 1), "the stop returned %d", stopped);
            endCompanion(reportNumber("pid"), 10000, &ended);
            expect(&v, ended, "the companion did not end after its stop");
        }
        unloadModule(&m);
        finishCase("Start", c->name, &v);
    }
}

// ---- a start with no companion to launch ----

typedef struct MissingCase {
    const char* name;
    int active;
    const wchar_t* directory;   // under bin
    const wchar_t* moduleName;
    int boxes;
    const char* text;           // the box's text
    int nullRecord;
} MissingCase;

static const MissingCase kMissingCases[] = {
    {"ActiveIsSilent", 1, L"lonely", L"Osvardi.dll", 0, NULL, 0},
    {"PassiveShowsTheCode", 0, L"lonely", L"Osvardi.dll", 1, "Error Code is 2!", 0},
    {"PassiveCaptionIsTheModulesName", 0, L"lonely", L"Sevrane box.dll", 1, "Error Code is 2!", 0},
    // U+6570 U+636E: no form in code page 1252; the directory is searched all the same.
    {"PassiveDirectoryTheCodePageCannotWrite", 0, L"\x6570\x636E", L"Osvardi.dll", 1, "Error Code is 2!", 0},
    {"ActiveDirectoryTheCodePageCannotWrite", 1, L"\x6570\x636E", L"Osvardi.dll", 0, NULL, 0},
    // The module's own file name plays no part in the launch, and "??" is its caption.
    {"PassiveModuleNameTheCodePageCannotWrite", 0, L"lonely", L"\x6A21\x5757.dll", 1, "Error Code is 2!", 0},
    // No start record at all (nullRecord): nothing launched, the box names the parameter.
    {"PassiveNullRecord", 0, L"lonely", L"Osvardi.dll", 1, "Error Code is 87!", 1},
    {"ActiveNullRecord", 1, L"lonely", L"Osvardi.dll", 0, NULL, 1},
};

static void runMissingCases(void) {
    for (size_t i = 0; i < sizeof kMissingCases / sizeof kMissingCases[0]; ++i) {
        const MissingCase* c = &kMissingCases[i];
        Verdict v = {0};
        Exports m;
        wchar_t path[MAX_PATH];
        resetSettingsKey(1);
        setCompanionEnvironment(0, 0, 0);
        if (expect(&v, lonelyCopy(c->directory, c->moduleName, path), "the module was not copied") &&
            expect(&v, registered(&m, path), "the copy did not register")) {
            BoxWatch watch;
            HANDLE watcher = startWatchingBoxes(&watch);
            const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
            const PlugInStartInfo* record = c->nullRecord ? NULL : &info;
            const int32_t result = c->active ? m.startActive(record) : m.startPassive(record);
            Sleep(c->active ? 500 : 0);  // a box shown from another thread would be seen meanwhile
            stopWatchingBoxes(&watch, watcher);
            expect(&v, result == 1, "the start returned %d", result);
            expect(&v, watch.boxes == c->boxes, "%d boxes, expected %d", watch.boxes, c->boxes);
            if (c->text != NULL) {
                char caption[128];
                wchar_t stem[MAX_PATH];
                lstrcpyW(stem, c->moduleName);
                stem[lstrlenW(stem) - 4] = 0;  // without ".dll"
                WideCharToMultiByte(CP_ACP, 0, stem, -1, caption, sizeof caption, NULL, NULL);
                expect(&v, lstrcmpA(watch.text, c->text) == 0, "box text [%s], expected [%s]", watch.text, c->text);
                expect(&v, lstrcmpA(watch.caption, caption) == 0, "box caption [%s], expected [%s]", watch.caption, caption);
            }
            expect(&v, !reportHas((void*)"pid"), "a companion ran");
        }
        unloadModule(&m);
        finishCase("MissingCompanion", c->name, &v);
    }
}

// ---- launches from directories the code page cannot write, and from none other ----

wchar_t* joinPath(wchar_t* path, const wchar_t* directory, const wchar_t* name) {
    lstrcpyW(path, directory);
    lstrcatW(path, L"\\");
    lstrcatW(path, name);
    return path;
}

// Makes every directory of `relative` under bin, and copies the module (as
// moduleName) and the companions into it; `path` is then the directory.
int copyWithCompanions(const wchar_t* relative, const wchar_t* moduleName, wchar_t* path) {
    wchar_t file[MAX_PATH], built[MAX_PATH];
    binPath(path, MAX_PATH, relative);
    for (wchar_t* p = path + lstrlenW(binDirectory()); *p != 0; ++p) {
        if (*p != L'\\') continue;
        *p = 0;
        CreateDirectoryW(path, NULL);
        *p = L'\\';
    }
    CreateDirectoryW(path, NULL);
    return CopyFileW(binPath(built, MAX_PATH, L"Osvardi.dll"), joinPath(file, path, moduleName), FALSE) &&
           CopyFileW(binPath(built, MAX_PATH, L"" PLUGIN_SERVER_COMPANION), joinPath(file, path, L"" PLUGIN_SERVER_COMPANION),
                     FALSE) &&
           CopyFileW(binPath(built, MAX_PATH, L"" PLUGIN_CLIENT_COMPANION), joinPath(file, path, L"" PLUGIN_CLIENT_COMPANION),
                     FALSE);
}

// Removes such a copy: its three files and the directory.
static void removeCopy(const wchar_t* relative, const wchar_t* moduleName) {
    wchar_t path[MAX_PATH], file[MAX_PATH];
    binPath(path, MAX_PATH, relative);
    DeleteFileW(joinPath(file, path, moduleName));
    DeleteFileW(joinPath(file, path, L"" PLUGIN_SERVER_COMPANION));
    DeleteFileW(joinPath(file, path, L"" PLUGIN_CLIENT_COMPANION));
    RemoveDirectoryW(path);
}

typedef struct PlaceCase {
    const char* name;
    int active;
    const wchar_t* directory;   // under bin
    const wchar_t* moduleName;
    const wchar_t* decoy;       // under bin, where a best-fit 8-bit form would lead; NULL: none
    const wchar_t* renamedTo;   // the directory renamed after the load, a copy made under its old name; NULL: not
} PlaceCase;

static const PlaceCase kPlaceCases[] = {
    // No form in code page 1252: Cyrillic, Chinese, a fullwidth backslash (best fit: a separator).
    {"CyrillicDirectory", 1, L"\x041f\x0430\x043f\x043a\x0430", L"Osvardi.dll", NULL, NULL},
    {"ChineseDirectory", 0, L"\x5A92\x4F53", L"Osvardi.dll", NULL, NULL},
    {"FullwidthBackslash", 1, L"fw\xFF3C" L"b", L"Osvardi.dll", L"fw\\b", NULL},
    {"DirectoryAndNameOutsideTheCodePage", 0, L"\x5A92\x4F53\\\x6A21", L"\x6A21\x5757.dll", NULL, NULL},
    // The directory the module was loaded from, or nothing.
    {"DirectoryRenamedAfterTheLoad", 0, L"renamed", L"Osvardi.dll", NULL, L"renamed-later"},
    {"DirectoryRenamedAfterTheLoadActive", 1, L"renamed", L"Osvardi.dll", NULL, L"renamed-later"},
};

static void runPlaceCases(void) {
    for (size_t i = 0; i < sizeof kPlaceCases / sizeof kPlaceCases[0]; ++i) {
        const PlaceCase* c = &kPlaceCases[i];
        Verdict v = {0};
        Exports m;
        wchar_t directory[MAX_PATH], module[MAX_PATH], decoy[MAX_PATH];
        resetSettingsKey(1);
        setCompanionEnvironment(0, 0, 0);
        if (c->renamedTo != NULL) removeCopy(c->renamedTo, c->moduleName);
        if (c->renamedTo != NULL) removeCopy(c->directory, c->moduleName);
        if (c->decoy != NULL) expect(&v, copyWithCompanions(c->decoy, L"Osvardi.dll", decoy), "no decoy");
        if (expect(&v, copyWithCompanions(c->directory, c->moduleName, directory), "the module was not copied") &&
            expect(&v, registered(&m, joinPath(module, directory, c->moduleName)), "the copy did not register")) {
            if (c->renamedTo != NULL) {
                wchar_t renamed[MAX_PATH];
                expect(&v, MoveFileW(directory, binPath(renamed, MAX_PATH, c->renamedTo)), "not renamed: %lu",
                       GetLastError());
                expect(&v, copyWithCompanions(c->directory, c->moduleName, decoy), "no copy under the old name");
            }
            BoxWatch watch;
            HANDLE watcher = startWatchingBoxes(&watch);
            const PlugInStartInfo info = startInfo(127, 0, 0, 1, 0xAB, 12);
            const int32_t result = c->active ? m.startActive(&info) : m.startPassive(&info);
            stopWatchingBoxes(&watch, watcher);
            expect(&v, result == 1, "the start returned %d", result);
            if (c->renamedTo != NULL) {
                // A box is shown on the starting thread, within the start.
                expect(&v, watch.boxes == !c->active, "%d boxes", watch.boxes);
                expect(&v, c->active || lstrcmpA(watch.text, "Error Code is 1006!") == 0, "box text [%s]", watch.text);
                expect(&v, !reportHas((void*)"pid"), "a companion ran");
            } else if (expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up")) {
                // Read wide, the command line is exact: its first item is the companion's own path.
                static char wanted[1100], got[1100], path[800];  // off the stack: no probe routine here
                wchar_t companion[MAX_PATH];
                joinPath(companion, directory, c->active ? L"" PLUGIN_SERVER_COMPANION : L"" PLUGIN_CLIENT_COMPANION);
                WideCharToMultiByte(CP_UTF8, 0, companion, -1, path, sizeof path, NULL, NULL);
                reportValue("own-path-utf8", got, sizeof got);
                expect(&v, lstrcmpA(got, path) == 0, "own path [%s], expected [%s]", got, path);
                if (c->active) {
                    wsprintfA(wanted, "\"%s\" ab 12 %lx", path, (DWORD)(uintptr_t)harnessWindow());
                } else {
                    wsprintfA(wanted, "\"%s\" ab 12", path);
                }
                reportValue("command-line-utf8", got, sizeof got);
                expect(&v, lstrcmpA(got, wanted) == 0, "command line [%s], expected [%s]", got, wanted);
                expect(&v, watch.boxes == 0, "%d boxes", watch.boxes);
                int ended = 0;
                (void)(c->active ? m.stopActive() : m.stopPassive());
                endCompanion(reportNumber("pid"), 10000, &ended);
                expect(&v, ended, "the companion did not end after its stop");
            }
        }
        unloadModule(&m);
        finishCase("Place", c->name, &v);
    }
}

// ---- the stops ----

typedef struct StopCase {
    const char* name;
    int active;
    DWORD extraWindows;
    int keepRunning;
    DWORD firstWindowDelay;  // the stop comes within it: before the first window
    int stops;               // stop calls made
    // Has room for two results, so stops may not exceed 2.
    int32_t results[2];
    int walks;               // stops that walk the windows: one request per top-level window each
    int requests;            // requests counted besides those: with no window yet, or one that ends it
} StopCase;

// In the latch row two stops make only one walk, since the second passive stop returns 0 and posts
// nothing; the active side has no such latch, so its two stops make two walks.
static const StopCase kStopCases[] = {
    {"ActiveOnePerTopLevelWindow", 1, 2, 1, 0, 1, {0}, 1, 0},
    {"PassiveOnePerTopLevelWindow", 0, 3, 1, 0, 1, {1}, 1, 0},
    {"PassiveLatchOncePerLoad", 0, 0, 1, 0, 2, {1, 0}, 1, 0},
    {"ActiveTwiceAsksTwice", 1, 0, 1, 0, 2, {0, 0}, 2, 0},
    // How many of the posted requests it takes before it quits is its own affair: -1, not counted.
    {"ActiveEndsTheCompanion", 1, 1, 0, 0, 1, {0}, 0, -1},
    {"ActiveBeforeTheFirstWindow", 1, 0, 0, 8000, 1, {0}, 0, 1},
    {"PassiveBeforeTheFirstWindow", 0, 0, 0, 8000, 1, {1}, 0, 1},
};

HWND controlWindow(void) {
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, PLUGIN_SHARED_BLOCK_NAME);
    const uint32_t* view = block != NULL ? (const uint32_t*)MapViewOfFile(block, FILE_MAP_READ, 0, 0, 4) : NULL;
    const uint32_t value = view != NULL ? *view : 0;
    if (view != NULL) UnmapViewOfFile(view);
    if (block != NULL) CloseHandle(block);
    return (HWND)(intptr_t)(int32_t)value;  // widened by sign extension, as Windows does
}

static void runStopCases(void) {
    for (size_t i = 0; i < sizeof kStopCases / sizeof kStopCases[0]; ++i) {
        const StopCase* c = &kStopCases[i];
        Verdict v = {0};
        Exports m;
        resetSettingsKey(1);
        setCompanionEnvironment(c->extraWindows, c->keepRunning, c->firstWindowDelay);
        if (expect(&v, registered(&m, NULL), "the module did not register")) {
            const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
            // With a delay, waiting for "windows" would let the very interval pass that the case
            // is about, so the stop follows as soon as the shared block is reported.
            const char* ready = c->firstWindowDelay != 0 ? "block" : "windows";
            expect(&v, (c->active ? m.startActive(&info) : m.startPassive(&info)) == 1, "the start did not return 1");
            if (expect(&v, waitUntil(reportHas, (void*)ready, 20000), "the companion did not reach \"%s\"", ready)) {
                // Taken before the stops, because a companion that ends on request takes the block
                // with it if nobody else holds it open.
                HWND control = controlWindow();
                for (int s = 0; s < c->stops; ++s) {
                    const int32_t result = c->active ? m.stopActive() : m.stopPassive();
                    expect(&v, result == c->results[s], "stop %d returned %d, expected %d", s + 1, result, c->results[s]);
                }
                const DWORD processId = reportNumber("pid");
                // The count comes from the companion's own report, as it may own more top-level
                // windows than the case asked for; expected requests are reckoned from this
                // number.
                const int windows = c->walks == 0 ? 0 : (int)reportNumber("windows");
                // At least the extra windows and one more: with 2 extra, 3 or more.
                expect(&v, c->walks == 0 || windows >= (int)c->extraWindows + 1, "%d top-level windows", windows);
                int ended = 0;
                if (c->keepRunning) {
                    // Queued behind every request posted before it.
                    PostMessageA(control, WM_APP, 0, 0);
                    // Posted messages are handled in order, so once "flush" is reported, the stop
                    // requests posted earlier have been reported too and can be counted.
                    expect(&v, waitUntil(reportHas, (void*)"flush", 10000), "the companion did not answer");
                } else {
                    endCompanion(processId, 10000, &ended);  // every request it took is reported by then
                    expect(&v, ended, "the companion did not end after its stop");
                }
                const int requests = countLines("stop-request ");
                // With 4 windows, one walk wants 1 * 4 + 0 = 4 requests and two walks want 8; a
                // stop before the first window wants 0 * 0 + 1 = 1.
                const int wanted = c->walks * windows + c->requests;
                // A negative count in the row means that at least one request is enough.
                expect(&v, c->requests < 0 ? requests >= 1 : requests == wanted, "%d stop requests, expected %d", requests,
                       wanted);
                // This companion was told to ignore its stop requests, so it is terminated without
                // waiting.
                if (c->keepRunning) endCompanion(processId, 0, &ended);
                // Confirms that the stop really came within the delay; had the windows been made
                // first, the case would have tested something else.
                expect(&v, c->firstWindowDelay == 0 || !reportHas((void*)"windows"), "it made its windows first");
            }
        }
        unloadModule(&m);
        finishCase("Stop", c->name, &v);
    }
    // Leaves no delay, extra windows or keep-running setting behind for companions started later
    // by this process.
    setCompanionEnvironment(0, 0, 0);
}

void useCompanionReport(const char* name) {
    WideCharToMultiByte(CP_ACP, 0, binDirectory(), -1, g_reportPath, sizeof g_reportPath - 80, NULL, NULL);
    lstrcatA(g_reportPath, "arm64-");
    lstrcatA(g_reportPath, name);
    lstrcatA(g_reportPath, ".txt");
    SetEnvironmentVariableA("OSVARDI_COMPANION_REPORT", g_reportPath);
}

void runCompanionCases(void) {
    useCompanionReport("companion-report");
    runStartCases();
    runMissingCases();
    runPlaceCases();
    runStopCases();
    resetSettingsKey(0);
}
