// The launch's details through the built module and the test companion: the
// worked example character for character, the host window handed on (0
// before any registration, else the latest successful registration's), the
// host's current directory, an absent settings key left absent, the host's
// inheritable handles inherited, and the module's handles (none grows with
// repeated starts; the unload closes its own and leaves the companion
// running); and the value tables of the x86 suite (tests/cases/launch_cases.h):
// the record's numbers on the command line, the host address as HostIP.
#include <string.h>

#include "cases/launch_cases.h"
#include "companion.h"

// Starts companions through the module's exports and checks what each companion reports about
// itself. runLaunchCases is the way in: it goes through the table of single cases, then the value,
// address and readable-page tables. A typical case loads the module, fills a start record, calls
// startActive or startPassive, waits until the companion's report has its "windows" line, and
// compares reported values with expected text. The cases share the settings key, the companion's
// environment and the report, so they run one after another and reset the key first. Cases that
// launch companions end them with childCompanions(1), so that none is left to be counted by a
// later case.
static int registerWindow(Exports* m, HWND window) {
    PlugInInfo record;
    // Zeroing leaves interfaceVersion at 0, which the cases expect to be accepted;
    // latestRegistrationsWindow expects 0x00030000 to be refused.
    memset(&record, 0, sizeof record);
    record.recordSize = sizeof record;
    return m->initialize(window, &record);
}

// Makes a top-level window that is never shown: the cases need only a real handle, distinct from
// other windows, to recognise on a command line. The caller destroys it, on the thread that made
// it.
static HWND newWindow(void) {
    return CreateWindowExA(0, "STATIC", "arm64 launch", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
}

// The built module's directory as the 8-bit functions write it, with its backslash.
static void builtDirectory(char* directory) {
    // The length of -1 converts the terminating zero too, so the result is a complete string. The
    // caller's buffer must have room for MAX_PATH bytes.
    WideCharToMultiByte(CP_ACP, 0, binDirectory(), -1, directory, MAX_PATH, NULL, NULL);
}

// Starts a side and waits for its companion; its command line (8-bit) in got.
static int launchedCommandLine(Verdict* v, Exports* m, int active, const PlugInStartInfo* info, char* got,
                               size_t capacity) {
    // A process receives its environment when it is created, so the companion's settings have to
    // be in place before the start.
    setCompanionEnvironment(0, 0, 0);
    const int32_t result = active ? m->startActive(info) : m->startPassive(info);
    got[0] = 0;
    // A start returns 1 even when it refuses to launch, as oneByteLongerThanTheSplitHolds shows,
    // so the return value alone proves nothing. Only the companion's own report shows that it ran;
    // without it, got stays empty and the caller gets 0.
    if (!expect(v, result == 1, "the start returned %d", result) ||
        !expect(v, waitUntil(reportHas, (void*)"windows", 20000), "no companion came up")) {
        return 0;
    }
    reportValue("command-line", got, capacity);
    return 1;
}

// The module copied into a directory as moduleName, with the companions named beside it.
static int copyModule(Verdict* v, const wchar_t* directory, const wchar_t* moduleName, int server, int client) {
    // The chain stops at the first copy that fails, which keeps the error reported below that
    // copy's own. Passing 0 for server or client leaves that companion out, so that a start has
    // nothing to find. The L"" in front of a macro joins with its narrow literal and makes it
    // wide.
    const int copied = copyBuilt(L"Osvardi.dll", directory, moduleName) &&
                       (!server || copyBuilt(L"" PLUGIN_SERVER_COMPANION, directory, L"" PLUGIN_SERVER_COMPANION)) &&
                       (!client || copyBuilt(L"" PLUGIN_CLIENT_COMPANION, directory, L"" PLUGIN_CLIENT_COMPANION));
    return expect(v, copied, "not copied: error %u", GetLastError());
}

static void workedExample(Verdict* v) {
    char got[600], wanted[600];
    // Drive D: is a folder of the build tree.
    if (!copyModule(v, L"D:\\Media Tools", L"Plugin.dll", 1, 1)) return;
    Exports m;
    if (expect(v, loadModule(&m, L"D:\\Media Tools\\Plugin.dll"), "the copy did not load")) {
        const HWND window = harnessWindow();
        expect(v, registerWindow(&m, window) == 1, "the registration failed");
        const PlugInStartInfo info = startInfo(0xC0, 0x00, 0x02, 0x0A, 0xE0010203u, 5000);
        if (launchedCommandLine(v, &m, 1, &info, got, sizeof got)) {
            // Windows keeps window handles within 32 significant bits even in 64-bit processes, so
            // the cast to unsigned loses nothing.
            formatString(wanted, sizeof wanted, "\"D:\\Media Tools\\Qorvsrv.dll\" e0010203 5000 %x",
                         (unsigned)(uintptr_t)window);
            expect(v, lstrcmpA(got, wanted) == 0, "active [%s], expected [%s]", got, wanted);
        }
        char stored[64];
        DWORD type = 0, size = sizeof stored;
        // The size goes in as the buffer's capacity and comes back as the bytes stored: ten
        // characters and the terminating zero make 11.
        expect(v, readHostIp(stored, &size, &type) && type == REG_SZ && size == 11 && equalBytes(stored, "192.0.2.10", 11),
               "HostIP is not the string 192.0.2.10 with its zero (%u bytes)", size);
        // Ends the active side's companion, so that the passive half begins with none running.
        childCompanions(1);
        if (launchedCommandLine(v, &m, 0, &info, got, sizeof got)) {
            expect(v, lstrcmpA(got, "\"D:\\Media Tools\\Qorvclt.dll\" e0010203 5000") == 0, "passive [%s]", got);
        }
    }
    childCompanions(1);
    unloadModule(&m);
}

// With no registration the active command line still has its third item, written as 0 and not left
// out: 0x1F and 7 give "1f 7 0".
static void windowZeroBeforeAnyRegistration(Verdict* v) {
    Exports m;
    char got[600], wanted[600], directory[MAX_PATH];
    builtDirectory(directory);
    if (expect(v, loadModule(&m, NULL), "the module did not load")) {
        const PlugInStartInfo info = startInfo(10, 0, 0, 1, 0x1F, 7);
        if (launchedCommandLine(v, &m, 1, &info, got, sizeof got)) {
            formatString(wanted, sizeof wanted, "\"%s%s\" 1f 7 0", directory, PLUGIN_SERVER_COMPANION);
            expect(v, lstrcmpA(got, wanted) == 0, "[%s], expected [%s]", got, wanted);
        }
    }
    childCompanions(1);
    unloadModule(&m);
}

// hostWindow on the active command line: set by each successful registration
// only, and kept through refusals and PlugInTerminate.
static void latestRegistrationsWindow(Verdict* v) {
    Exports m;
    char got[600], wanted[600], directory[MAX_PATH];
    builtDirectory(directory);
    // Two windows alive at once have different handles, so the command line tells which
    // registration the module kept.
    const HWND first = newWindow(), second = newWindow();
    if (expect(v, first != NULL && second != NULL, "no windows") && expect(v, loadModule(&m, NULL), "no module")) {
        PlugInInfo record;
        memset(&record, 0, sizeof record);
        record.recordSize = sizeof record;
        expect(v, m.initialize(first, &record) == 1, "the first registration failed");
        expect(v, m.initialize(second, &record) == 1, "the second registration failed");
        // Both refused registrations name the first window. A module that stored the window before
        // it checked the record would therefore hand on the first handle and fail the comparison
        // below.
        expect(v, m.initialize(first, NULL) == 0, "a registration without a record passed");
        // The record was accepted twice as it stood and only its version changes here, so the
        // refusal can come only from the version.
        record.interfaceVersion = 0x00030000;
        expect(v, m.initialize(first, &record) == 0, "a registration of a later version passed");
        expect(v, m.terminate() == 1, "the termination failed");
        const PlugInStartInfo info = startInfo(1, 1, 1, 1, 2, 3);
        // After a failed step above it would be unclear which window to expect, so the start is
        // left out.
        if (!v->failed && launchedCommandLine(v, &m, 1, &info, got, sizeof got)) {
            formatString(wanted, sizeof wanted, "\"%s%s\" 2 3 %x", directory, PLUGIN_SERVER_COMPANION,
                         (unsigned)(uintptr_t)second);
            expect(v, lstrcmpA(got, wanted) == 0, "[%s], expected [%s]", got, wanted);
        }
    }
    childCompanions(1);
    unloadModule(&m);
    DestroyWindow(first);
    DestroyWindow(second);
}

// Moves the host into the "reports" directory just for the start, as a child process takes over
// its parent's current directory at the moment it is created. Both paths are compared in UTF-8,
// which can write names that the ANSI code page cannot.
static void hostsCurrentDirectory(Verdict* v) {
    Exports m;
    wchar_t directory[MAX_PATH], previous[MAX_PATH];
    char got[600], wanted[600];
    binPath(directory, MAX_PATH, L"reports");
    // The result is ignored because the call also fails when the directory is already there, which
    // serves as well.
    CreateDirectoryW(directory, NULL);
    WideCharToMultiByte(CP_UTF8, 0, directory, -1, wanted, sizeof wanted, NULL, NULL);
    if (expect(v, loadModule(&m, NULL), "the module did not load")) {
        setCompanionEnvironment(0, 0, 0);
        GetCurrentDirectoryW(MAX_PATH, previous);
        SetCurrentDirectoryW(directory);
        const PlugInStartInfo info = startInfo(1, 2, 3, 4, 1, 1);
        const int32_t result = m.startActive(&info);
        // Goes back before the result is checked, so that a failed start does not leave the later
        // cases in another directory.
        SetCurrentDirectoryW(previous);
        if (expect(v, result == 1, "the start returned %d", result) &&
            expect(v, waitUntil(reportHas, (void*)"windows", 20000), "no companion came up")) {
            reportValue("current-directory-utf8", got, sizeof got);
            expect(v, lstrcmpA(got, wanted) == 0, "started in [%s], expected [%s]", got, wanted);
        }
    }
    childCompanions(1);
    unloadModule(&m);
}

// Opening a key never creates it, so the question does not disturb the answer. A failure to open
// for whatever reason counts as absent.
static int settingsKeyExists(void) {
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLUGIN_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    RegCloseKey(key);
    return 1;
}

// Takes away the key that runLaunchCases has just set up, and checks that it is gone before the
// module loads. After the start the key must still be missing, and the companion must report "(not
// set)" for HostIP, so a missing key neither stops the launch nor gets made on the way.
static void absentKeyNotCreated(Verdict* v) {
    Exports m;
    char got[64];
    resetSettingsKey(0);
    if (expect(v, !settingsKeyExists(), "the key is there") && expect(v, loadModule(&m, NULL), "no module")) {
        setCompanionEnvironment(0, 0, 0);
        const PlugInStartInfo info = startInfo(1, 2, 3, 4, 1, 1);
        const int32_t result = m.startActive(&info);
        if (expect(v, result == 1, "the start returned %d", result) &&
            expect(v, waitUntil(reportHas, (void*)"windows", 20000), "no companion came up")) {
            expect(v, !settingsKeyExists(), "the start made the key");
            reportValue("host-address", got, sizeof got);
            expect(v, lstrcmpA(got, "(not set)") == 0, "the companion read HostIP %s", got);
        }
    }
    childCompanions(1);
    unloadModule(&m);
}

// The companion inherits the host's inheritable handles: an event the host made
// inheritable reaches it under the same value, and the companion sets it.
static void inheritsTheHostsHandles(Verdict* v) {
    Exports m;
    char got[64], value[24];
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    // A manual-reset event, not set at first: once the companion sets it, it stays set until the
    // host looks.
    HANDLE event = CreateEventA(&inheritable, TRUE, FALSE, NULL);
    if (expect(v, event != NULL, "no event") && expect(v, loadModule(&m, NULL), "the module did not load")) {
        setCompanionEnvironment(0, 0, 0);
        // An inherited handle has the same value in the child, so passing the number as text is
        // enough for the companion to use it.
        formatString(value, sizeof value, "%u", (unsigned)(uintptr_t)event);
        SetEnvironmentVariableA("OSVARDI_COMPANION_SET_EVENT", value);
        const PlugInStartInfo info = startInfo(1, 1, 1, 1, 1, 1);
        const int32_t result = m.startActive(&info);
        // The running companion has its own copy of the environment, so the variable can go at
        // once and companions of later cases do not see it.
        SetEnvironmentVariableA("OSVARDI_COMPANION_SET_EVENT", NULL);
        if (expect(v, result == 1, "the start returned %d", result) &&
            expect(v, waitUntil(reportHas, (void*)"windows", 20000), "no companion came up")) {
            reportValue("set-event", got, sizeof got);
            expect(v, lstrcmpA(got, "done") == 0, "set-event %s", got);
            // Asks the host's own handle as well, since the report's "done" alone would not prove
            // that the companion set this very event.
            expect(v, WaitForSingleObject(event, 0) == WAIT_OBJECT_0, "the event is not set");
        }
    }
    if (event != NULL) CloseHandle(event);
    childCompanions(1);
    unloadModule(&m);
}

// A condition for waitUntil, which is why it takes a context it does not use. The report must hold
// one "windows" line for each of the five starts in repeatedStartsKeepTheHandleCount.
static int fiveCompanionsCameUp(void* context) {
    (void)context;
    return countLines("windows ") >= 5;
}

// Takes its baseline after the first start, so that whatever a first start opens and keeps is
// already counted. The four further starts must then add nothing.
static void repeatedStartsKeepTheHandleCount(Verdict* v) {
    Exports m;
    if (expect(v, loadModule(&m, NULL), "the module did not load")) {
        setCompanionEnvironment(0, 0, 0);
        const PlugInStartInfo info = startInfo(1, 1, 1, 1, 1, 1);
        expect(v, m.startActive(&info) == 1, "the first start failed");
        const DWORD afterFirst = handleCount();
        expect(v, afterFirst > 0, "no handles counted");
        // Starts 2 to 5 go passive, active, passive, active. The later active starts must give up
        // the process handle kept from the one before, or the count would grow.
        for (int i = 0; i < 4; ++i) {
            const int32_t result = i % 2 ? m.startActive(&info) : m.startPassive(&info);
            expect(v, result == 1, "start %d returned %d", i + 2, result);
        }
        const DWORD after = handleCount();
        expect(v, after == afterFirst, "%u handles after five starts, %u after the first", after, afterFirst);
        // Waits for all the companions before they are ended below, so that each start is shown to
        // have launched one.
        expect(v, waitUntil(fiveCompanionsCameUp, NULL, 30000), "%d companions came up", countLines("windows "));
    }
    childCompanions(1);
    unloadModule(&m);
}

static void unloadKeepsTheCompanion(Verdict* v) {
    Exports m;
    if (expect(v, loadModule(&m, NULL), "the module did not load")) {
        setCompanionEnvironment(0, 1, 0);
        const PlugInStartInfo info = startInfo(1, 1, 1, 1, 1, 1);
        if (expect(v, m.startActive(&info) == 1, "the start failed") &&
            expect(v, waitUntil(reportHas, (void*)"windows", 20000), "no companion came up")) {
            // Counted directly before and after the unload, so that the difference of two belongs
            // to the unload alone.
            const DWORD withModule = handleCount();
            unloadModule(&m);
            const DWORD without = handleCount();
            // The companion's process handle and the module's directory.
            expect(v, without == withModule - 2, "%u handles after the unload, %u before", without, withModule);
            // SYNCHRONIZE is the access right a wait needs. A wait of no length that times out
            // means that the process is still running.
            HANDLE companion = OpenProcess(SYNCHRONIZE, FALSE, reportNumber("pid"));
            expect(v, companion != NULL && WaitForSingleObject(companion, 0) == WAIT_TIMEOUT, "the companion ended");
            if (companion != NULL) CloseHandle(companion);
        }
    }
    childCompanions(1);
    unloadModule(&m);
    // Puts back the values that the other cases start their companions with.
    setCompanionEnvironment(0, 0, 0);
}

// Builds each row's record byte by byte, so that the table can also fill the two bytes behind the
// number. The starts are passive, so the expected line ends with the row's arguments and has no
// window.
static void runValueCases(void) {
    char got[600], wanted[600], directory[MAX_PATH];
    builtDirectory(directory);
    for (size_t i = 0; i < sizeof kLaunchValueCases / sizeof kLaunchValueCases[0]; ++i) {
        const LaunchValueCase* c = &kLaunchValueCases[i];
        Verdict v = {0};
        Exports m;
        resetSettingsKey(1);
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
            // The record as bytes, with room for 32 bits at offset 28, of which the number is two.
            uint8_t record[32];
            memset(record, 0, sizeof record);
            memcpy(record + 24, &c->launchValue, 4);
            // ARM64 Windows is little-endian, so the number receives the low half of these four
            // bytes: 0x00011388 would put 5000 (0x1388) at offset 28 and 1 in the two bytes after
            // it.
            memcpy(record + 28, &c->atOffset28, 4);
            if (launchedCommandLine(&v, &m, 0, (const PlugInStartInfo*)(const void*)record, got, sizeof got)) {
                formatString(wanted, sizeof wanted, "\"%s%s\" %s", directory, PLUGIN_CLIENT_COMPANION, c->arguments);
                expect(&v, lstrcmpA(got, wanted) == 0, "[%s], expected [%s]", got, wanted);
            }
        }
        childCompanions(1);
        unloadModule(&m);
        finishCase("LaunchValues", c->name, &v);
    }
}

// Follows each address from the record's bytes to the HostIP string, first as the host reads it
// from the settings key and then as the companion reports it. The key is set up afresh for each
// row, so a value from the row before cannot pass for this one.
static void runAddressCases(void) {
    for (size_t i = 0; i < sizeof kHostAddressCases / sizeof kHostAddressCases[0]; ++i) {
        const HostAddressCase* c = &kHostAddressCases[i];
        Verdict v = {0};
        Exports m;
        resetSettingsKey(1);
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
            PlugInStartInfo info;
            memset(&info, 0, sizeof info);
            memcpy(&info.hostAddress, c->bytes, 4);  // the address's bytes in order
            info.launchValue = 1;
            info.launchNumber = 1;
            // The header's helper makes the same field from the dotted numbers.
            const uint32_t stored = info.hostAddress;
            // Compares the two as 32-bit numbers: the bytes 10, 1, 2, 3 in memory read as
            // 0x0302010a on a little-endian machine.
            expect(&v, PLUGIN_HOST_ADDRESS(c->bytes[0], c->bytes[1], c->bytes[2], c->bytes[3]) == stored,
                   "PLUGIN_HOST_ADDRESS makes %x, the record holds %x",
                   (unsigned)PLUGIN_HOST_ADDRESS(c->bytes[0], c->bytes[1], c->bytes[2], c->bytes[3]), (unsigned)stored);
            setCompanionEnvironment(0, 0, 0);
            expect(&v, m.startPassive(&info) == 1, "the start did not return 1");
            char got[64];
            DWORD type = 0, size = sizeof got;
            const DWORD length = (DWORD)lstrlenA(c->text) + 1;
            // Read as soon as the start has returned, without waiting for the companion.
            expect(&v, readHostIp(got, &size, &type) && type == REG_SZ && size == length && equalBytes(got, c->text, length),
                   "HostIP is not the string %s with its zero (%u bytes)", c->text, size);
            // Written before the companion starts.
            if (expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "no companion came up")) {
                reportValue("host-address", got, sizeof got);
                expect(&v, lstrcmpA(got, c->text) == 0, "the companion read HostIP %s", got);
            }
        }
        childCompanions(1);
        unloadModule(&m);
        finishCase("HostAddress", c->name, &v);
    }
}

// A host may keep its start record in memory it can only read, or that holds
// code as well: any page that allows reading gives the record, and the start
// writes HostIP and launches as from the host's own stack.
static void runReadablePageCases(void) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    char got[600], wanted[600], directory[MAX_PATH];
    builtDirectory(directory);
    formatString(wanted, sizeof wanted, "\"%s%s\" 2a 9", directory, PLUGIN_CLIENT_COMPANION);
    for (size_t i = 0; i < sizeof kReadablePageCases / sizeof kReadablePageCases[0]; ++i) {
        const ReadablePageCase* c = &kReadablePageCases[i];
        Verdict v = {0};
        Exports m;
        resetSettingsKey(1);
        uint8_t* pages = (uint8_t*)VirtualAlloc(NULL, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (expect(&v, pages != NULL, "no pages") && expect(&v, loadModule(&m, NULL), "the module did not load")) {
            // Places the record so that its last byte is the last byte of the first page; the
            // whole record then lies under the protection being tried.
            PlugInStartInfo* record = (PlugInStartInfo*)(void*)(pages + page - sizeof(PlugInStartInfo));
            const PlugInStartInfo info = startInfo(10, 1, 2, 3, 0x2A, 9);
            DWORD old = 0;
            memcpy(record, &info, sizeof info);
            // The protection changes only after the copy, since a page without write access would
            // not take it. The second page stays readable and writable.
            expect(&v, VirtualProtect(pages, page, c->protection, &old), "the page was not protected 0x%x", c->protection);
            // A record the start cannot read would show a box: closed here, and counted.
            BoxWatch watch;
            // The watcher has to run before the start, because a modal box would hold the start,
            // and with it this thread, until somebody closed it.
            HANDLE watcher = startWatchingBoxes(&watch);
            const int launched = launchedCommandLine(&v, &m, 0, record, got, sizeof got);
            stopWatchingBoxes(&watch, watcher);
            expect(&v, watch.boxes == 0, "a box [%s] was shown", watch.text);
            // When nothing was launched, launchedCommandLine has already recorded why, and there
            // is no command line to compare.
            if (launched) expect(&v, lstrcmpA(got, wanted) == 0, "[%s], expected [%s]", got, wanted);
            char value[64];
            DWORD type = 0, size = sizeof value;
            expect(&v, readHostIp(value, &size, &type) && type == REG_SZ && size == 9 && equalBytes(value, "10.1.2.3", 9),
                   "HostIP is not the string 10.1.2.3 with its zero (%u bytes)", size);
        }
        childCompanions(1);
        unloadModule(&m);
        if (pages != NULL) VirtualFree(pages, 0, MEM_RELEASE);
        finishCase("ReadablePage", c->name, &v);
    }
}

// A host may load the module through a lower-case drive letter, which the
// loader keeps: the path is still fully qualified, and the companion runs.
static void lowerCaseDriveLetter(Verdict* v) {
    Exports m;
    char got[600];
    // Only the server companion is copied, as this case makes only an active start.
    if (copyModule(v, L"d:\\Lower Drive", L"Osvardi.dll", 1, 0) &&
        expect(v, loadModule(&m, L"d:\\Lower Drive\\Osvardi.dll"), "the copy did not load")) {
        setCompanionEnvironment(0, 0, 0);
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        expect(v, m.startActive(&info) == 1, "the start did not return 1");
        // Counts without ending anything. The process exists once the start has returned, so this
        // need not wait for the report.
        const int running = childCompanions(0);
        expect(v, running == 1, "%d companions running", running);
        if (expect(v, waitUntil(reportHas, (void*)"windows", 20000), "no companion came up")) {
            reportValue("command-line", got, sizeof got);
            // Compared without regard to case, as the drive letter may come back in either. The
            // last item is 0 because no window was registered.
            expect(v, lstrcmpiA(got, "\"D:\\Lower Drive\\Qorvsrv.dll\" 1 2 0") == 0, "[%s]", got);
        }
    }
    childCompanions(1);
    unloadModule(&m);
}

// A directory whose part after the drive is 256 bytes, one more than the split
// of the module's path holds, though the whole still fits in MAX_PATH - 1:
// refused as too long, nothing launched.
static void oneByteLongerThanTheSplitHolds(Verdict* v) {
    static wchar_t directory[MAX_PATH];
    lstrcpyW(directory, L"D:\\");
    int length = lstrlenW(directory);
    // The drive's 3 characters, 120 letters, a backslash and 133 letters make 257; adding the
    // closing backslash and leaving out "D:" gives 256. It takes two parts because a single name
    // may not be longer than 255 characters.
    for (int i = 0; i < 120; ++i) directory[length++] = L'd';
    directory[length++] = L'\\';
    for (int i = 0; i < 133; ++i) directory[length++] = L'd';
    directory[length] = 0;
    Exports m;
    static wchar_t path[2 * MAX_PATH];  // the module's path is past MAX_PATH
    // Both companions lie beside the module, so the refusal cannot come from a missing file, which
    // would show error 2 instead.
    if (expect(v, length + 1 - 2 == 256, "the directory takes %d after the drive", length + 1 - 2) &&
        copyModule(v, directory, L"Osvardi.dll", 1, 1) &&
        expect(v, loadModule(&m, lstrcatW(lstrcpyW(path, directory), L"\\Osvardi.dll")), "the copy did not load")) {
        setCompanionEnvironment(0, 0, 0);
        BoxWatch watch;
        HANDLE watcher = startWatchingBoxes(&watch);
        const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
        const int32_t result = m.startPassive(&info);
        stopWatchingBoxes(&watch, watcher);
        // A refused passive start still returns 1; the failure shows only in the box and in the
        // missing companion.
        expect(v, result == 1, "the start returned %d", result);
        if (expect(v, watch.boxes == 1, "%d boxes", watch.boxes)) {
            // 206 is the Windows error for a file name or extension that is too long.
            expect(v, lstrcmpA(watch.text, "Error Code is 206!") == 0, "box text [%s]", watch.text);
        }
        const int running = childCompanions(0);
        expect(v, running == 0, "%d companions launched", running);
    }
    childCompanions(1);
    unloadModule(&m);
}

// PlugInInitialize works again after PlugInTerminate in the same load: the
// second session registers its own window, which its active start hands on,
// and its active stop reaches its companion.
static void secondSessionAfterTerminate(Verdict* v) {
    Exports m;
    char got[600], wanted[600], directory[MAX_PATH];
    builtDirectory(directory);
    const HWND first = newWindow(), second = newWindow();
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 5, 6);
    int ended = 0;
    if (expect(v, first != NULL && second != NULL, "no windows") && expect(v, loadModule(&m, NULL), "no module")) {
        expect(v, registerWindow(&m, first) == 1, "the first registration failed");
        if (launchedCommandLine(v, &m, 1, &info, got, sizeof got)) {
            expect(v, m.stopActive() == 0, "the first session's stop did not return 0");
            // The stop's return value does not show that the companion closed, so the process
            // named in the report must really end.
            endCompanion(reportNumber("pid"), 10000, &ended);
            expect(v, ended, "the first session's companion did not end after its stop");
        }
        expect(v, m.terminate() == 1, "the termination failed");
        // Registers a different window from the first session's, so that a handle left over from
        // that session would show on the command line.
        expect(v, registerWindow(&m, second) == 1, "the second registration failed");
        expect(v, m.getLastError() == 0, "the code left is %d", m.getLastError());
        if (!v->failed && launchedCommandLine(v, &m, 1, &info, got, sizeof got)) {
            formatString(wanted, sizeof wanted, "\"%s%s\" 5 6 %x", directory, PLUGIN_SERVER_COMPANION,
                         (unsigned)(uintptr_t)second);
            expect(v, lstrcmpA(got, wanted) == 0, "[%s], expected [%s]", got, wanted);
            expect(v, m.stopActive() == 0, "the second session's stop did not return 0");
            endCompanion(reportNumber("pid"), 10000, &ended);
            expect(v, ended, "the second session's companion did not end after its stop");
        }
    }
    childCompanions(1);
    unloadModule(&m);
    DestroyWindow(first);
    DestroyWindow(second);
}

// Shared by the test's thread and the thread that makes the start. The module and the record are
// only pointed to, so they and this struct must outlive that thread. The result doubles as the
// sign that the start has returned, which works because -1 is not a value the start is expected to
// give.
typedef struct WaitingStart {
    Exports* module;
    const PlugInStartInfo* info;
    volatile LONG result;  // -1 while the start runs
} WaitingStart;

static DWORD WINAPI startPassiveAndWait(void* context) {
    WaitingStart* start = (WaitingStart*)context;
    // The start runs first and the exchange follows, so the result stays -1 for as long as the box
    // is open.
    InterlockedExchange(&start->result, start->module->startPassive(start->info));
    return 0;
}

// Finds a visible dialog of this process. "#32770" is the window class of all standard dialogs,
// message boxes included, and other programs may show some too, hence the check of the owning
// process. NULL means that none is open at the moment, so callers ask repeatedly.
static HWND ownBox(void) {
    for (HWND box = FindWindowExA(NULL, NULL, "#32770", NULL); box != NULL; box = FindWindowExA(NULL, box, "#32770", NULL)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(box, &owner);
        if (owner == GetCurrentProcessId() && IsWindowVisible(box)) return box;
    }
    return NULL;
}

// A condition for waitUntil that also hands the box it found back through the context.
static int boxShown(void* context) {
    *(HWND*)context = ownBox();
    return *(HWND*)context != NULL;
}

static int startReturned(void* context) { return ((WaitingStart*)context)->result != -1; }

// A passive start that waits in its modal box holds nothing that the host's
// other threads need: they call the exports meanwhile and get their answers,
// and the start returns once the box is closed.
static void otherThreadsDuringTheBox(Verdict* v) {
    Exports m;
    wchar_t path[MAX_PATH];
    const PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 2);
    WaitingStart start = {&m, &info, -1};
    HANDLE thread = NULL;
    // No companion is copied, so the passive start fails with error 2, file not found, and shows
    // its box.
    if (copyModule(v, L"D:\\No Companions", L"Osvardi.dll", 0, 0) &&
        expect(v, loadModule(&m, lstrcpyW(path, L"D:\\No Companions\\Osvardi.dll")), "the copy did not load")) {
        // The box holds the thread that shows it, so the start gets a thread of its own and this
        // one stays free to call the exports.
        thread = CreateThread(NULL, 0, startPassiveAndWait, &start, 0, NULL);
        HWND box = NULL;
        if (expect(v, thread != NULL, "no thread") && expect(v, waitUntil(boxShown, &box, 10000), "no box came")) {
            char text[256] = {0};
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            expect(v, lstrcmpA(text, "Error Code is 2!") == 0, "box text [%s]", text);
            expect(v, registerWindow(&m, harnessWindow()) == 1, "the registration failed meanwhile");
            expect(v, m.getLastError() == 0, "the code left is %d", m.getLastError());
            wchar_t wide[64] = {0};
            expect(v, m.getErrorTextW(PlugInErrorParameter, wide, 64) > 0, "no error text meanwhile");
            // An active start that finds no companion shows no box; if it did, this thread would
            // hang here.
            expect(v, m.startActive(&info) == 1, "the active start did not return 1");  // no companion here either
            expect(v, m.stopActive() == 0, "the active stop did not return 0");
            // The box still open and the result still -1 prove that the calls above were answered
            // while the passive start was waiting.
            expect(v, IsWindow(box), "the box went");
            expect(v, start.result == -1, "the passive start returned %d in its box", (int)start.result);
            // This is the message the OK button sends. Posting it does not make this thread wait
            // for the other one.
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            expect(v, waitUntil(startReturned, &start, 10000), "the passive start did not return after its box");
            expect(v, start.result == 1, "the passive start returned %d", (int)start.result);
        }
    }
    if (thread != NULL) {
        // On every path: close the box, so that the start returns.
        const DWORD begun = GetTickCount();
        // Looks for the box again on each round, since it may appear only after the checks above
        // gave up. The unsigned difference of tick counts stays right when the counter wraps round
        // to zero.
        while (!startReturned(&start) && GetTickCount() - begun < 20000) {
            HWND open = ownBox();
            if (open != NULL) PostMessageA(open, WM_COMMAND, IDOK, 0);
            Sleep(20);
        }
        // The result is stored a little before the thread ends, so the thread itself is waited for
        // too.
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
    unloadModule(&m);
}

typedef struct LaunchCase {
    const char* name;
    void (*run)(Verdict* v);
} LaunchCase;

// A case runs only if it has a row here, as nothing else calls these functions. The name is what
// finishCase reports.
static const LaunchCase kLaunchCases[] = {
    {"WorkedExampleCharacterForCharacter", workedExample},
    {"ActiveStartBeforeAnyRegistrationPassesWindowZero", windowZeroBeforeAnyRegistration},
    {"ActiveStartPassesTheWindowOfTheLatestSuccessfulRegistration", latestRegistrationsWindow},
    {"CompanionStartsInTheHostsCurrentDirectory", hostsCurrentDirectory},
    {"AbsentSettingsKeyIsNotCreatedAndTheCompanionStillStarts", absentKeyNotCreated},
    {"CompanionInheritsTheHostsInheritableHandles", inheritsTheHostsHandles},
    {"RepeatedStartsDoNotGrowTheHandleCount", repeatedStartsKeepTheHandleCount},
    {"UnloadClosesTheKeptCompanionHandleAndLeavesTheCompanionRunning", unloadKeepsTheCompanion},
    {"LowerCaseDriveLetterIsFullyQualified", lowerCaseDriveLetter},
    {"DirectoryOneByteLongerThanTheSplitHoldsIsRefused", oneByteLongerThanTheSplitHolds},
    {"SecondSessionAfterTerminateRegistersAgainAndIsStopped", secondSessionAfterTerminate},
    {"OtherThreadsCallTheExportsWhileAPassiveStartWaitsInItsBox", otherThreadsDuringTheBox},
};

// Chooses the report before any companion starts. The key is set up again before each case because
// a case may remove it, as absentKeyNotCreated does, and it is taken away at the end.
void runLaunchCases(void) {
    useCompanionReport("companion-report");
    for (size_t i = 0; i < sizeof kLaunchCases / sizeof kLaunchCases[0]; ++i) {
        Verdict v = {0};
        resetSettingsKey(1);
        kLaunchCases[i].run(&v);
        finishCase("Launch", kLaunchCases[i].name, &v);
    }
    runValueCases();
    runAddressCases();
    runReadablePageCases();
    resetSettingsKey(0);
}
