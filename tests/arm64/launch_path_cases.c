// Where a start looks for its companion, and every way it can refuse to
// launch: the launch-path table of the GoogleTest suite
// (tests/cases/launch_path_cases.h), through the built module and the test
// companion, each row started active and passive. Run as "arm64_tests.exe
// launch-path", once per locale (LANG): each run takes the rows of no
// particular code page and those of its own. Decoys lie wherever a wrong path
// would lead; every start is traced, its trace read as it returns.
#include <string.h>

#include "cases/launch_path_cases.h"
#include "companion.h"
#include "debug_output.h"
#include "support/import_replacement.h"

#include <tlhelp32.h>

#define PATH_ROOM 1024

// ---- paths ----

static int wideLength(const wchar_t* text) { return lstrlenW(text); }

static void append(wchar_t* path, const wchar_t* more) {
    const int used = wideLength(path);
    lstrcpynW(path + used, more, PATH_ROOM - used);
}

static void appendName(wchar_t* path, const wchar_t* name) {
    append(path, L"\\");
    append(path, name);
}

// The path without its last name.
static void parentOf(wchar_t* out, const wchar_t* path) {
    lstrcpynW(out, path, PATH_ROOM);
    int length = wideLength(out);
    while (length > 0 && out[length - 1] != L'\\') --length;
    out[length > 0 ? length - 1 : 0] = 0;
}

static const wchar_t* lastName(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != 0; ++p) {
        if (*p == L'\\') name = p + 1;
    }
    return name;
}

// A path without its \\?\ prefix, as Wine reports a module loaded through one.
static const wchar_t* withoutVerbatimPrefix(const wchar_t* path) {
    return path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\' ? path + 4 : path;
}

// The module's directory of a row: as written, or computed (a directory of D:
// of the given length in parts of fill, its "D:" replaced by the row's start).
static void directoryOf(const LaunchPathCase* c, wchar_t* out) {
    if (c->directory != NULL) {
        lstrcpynW(out, c->directory, PATH_ROOM);
        return;
    }
    const LaunchPathComputed* computed = &c->computed;
    lstrcpynW(out, computed->start, PATH_ROOM);
    const int offset = wideLength(out) - 2;  // what the start adds to "D:"
    unsigned length = 2;
    while (length < computed->length) {
        out[offset + length++] = L'\\';
        unsigned part = computed->length - length;
        if (part > computed->part) part = computed->part;
        for (unsigned i = 0; i < part; ++i) out[offset + length++] = computed->fill;
    }
    out[offset + length] = 0;
}

static void moduleNameOf(const LaunchPathCase* c, wchar_t* out) {
    if (c->moduleName != NULL) {
        lstrcpynW(out, c->moduleName, PATH_ROOM);
        return;
    }
    unsigned i = 0;
    for (; i < c->moduleNameLength; ++i) out[i] = c->moduleNameFill;
    out[i] = 0;
    append(out, L".dll");
}

// Makes every directory of a path (the \\?\ and \\server\share parts fail harmlessly).
static void makeDirectories(const wchar_t* directory) {
    static wchar_t partial[PATH_ROOM];
    lstrcpynW(partial, directory, PATH_ROOM);
    for (int at = 3; partial[at] != 0; ++at) {
        if (partial[at] != L'\\') continue;
        partial[at] = 0;
        CreateDirectoryW(partial, NULL);
        partial[at] = L'\\';
    }
    CreateDirectoryW(partial, NULL);
}

int copyBuilt(const wchar_t* builtName, const wchar_t* directory, const wchar_t* name) {
    static wchar_t from[PATH_ROOM], to[PATH_ROOM];
    binPath(from, PATH_ROOM, builtName);
    makeDirectories(directory);
    lstrcpynW(to, directory, PATH_ROOM);
    appendName(to, name);
    return CopyFileW(from, to, FALSE);
}

// Removes a directory and everything below it.
static void removeTree(const wchar_t* directory) {
    wchar_t* pattern = (wchar_t*)VirtualAlloc(NULL, 2 * PATH_ROOM * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE,
                                              PAGE_READWRITE);
    if (pattern == NULL) return;
    wchar_t* path = pattern + PATH_ROOM;
    lstrcpynW(pattern, directory, PATH_ROOM);
    append(pattern, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (equalWide(found.cFileName, L".") || equalWide(found.cFileName, L"..")) continue;
            lstrcpynW(path, directory, PATH_ROOM);
            appendName(path, found.cFileName);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                DeleteFileW(path);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(directory);
    VirtualFree(pattern, 0, MEM_RELEASE);
}

// A directory named literally as a path's 8.3 name. Wine's file functions
// take such a name for the directory it stands for, so it is made through
// Wine's own form of the Unix path, \\?\unix\...; elsewhere as named.
static int createLiteralDirectory(const wchar_t* parent, const wchar_t* name) {
    static wchar_t path[PATH_ROOM];
    typedef char*(__cdecl * UnixName)(const wchar_t*);
    const UnixName unixName =
        (UnixName)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (unixName == NULL) {
        lstrcpynW(path, parent, PATH_ROOM);
        appendName(path, name);
        return CreateDirectoryW(path, NULL);
    }
    char* unixParent = unixName(parent);
    if (unixParent == NULL) return 0;
    lstrcpyW(path, L"\\\\?\\unix");
    const int start = wideLength(path);
    MultiByteToWideChar(CP_UTF8, 0, unixParent, -1, path + start, PATH_ROOM - start);
    HeapFree(GetProcessHeap(), 0, unixParent);
    appendName(path, name);
    for (int i = start; path[i] != 0; ++i) {
        if (path[i] == L'/') path[i] = L'\\';
    }
    return CreateDirectoryW(path, NULL);
}

// A path in UTF-8, for a verdict (one of four buffers in turn).
static const char* utf8Text(const wchar_t* text) {
    static char texts[4][4 * PATH_ROOM];
    static int next;
    char* out = texts[next++ % 4];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, 4 * PATH_ROOM, NULL, NULL);
    return out;
}

// ---- the trace, caught as OutputDebugStringA raises it (debug_output.h) ----

static int lineContains(const char* line, const char* part) {
    for (; *line != 0 && *line != '\n'; ++line) {
        if (startsWith(line, part)) return 1;
    }
    return 0;
}

// The trace's lines that start with `start`: how many, and the first in `first`.
static int traceLinesStarting(const char* start, const char** first) {
    int count = 0;
    *first = NULL;
    for (const char* line = debugOutputLines(); *line != 0;) {
        if (startsWith(line, start)) {
            if (count++ == 0) *first = line;
        }
        while (*line != 0 && *line != '\n') ++line;
        if (*line == '\n') ++line;
    }
    return count;
}

static int traceHasLineWith(const char* part) {
    for (const char* line = debugOutputLines(); *line != 0;) {
        if (lineContains(line, part)) return 1;
        while (*line != 0 && *line != '\n') ++line;
        if (*line == '\n') ++line;
    }
    return 0;
}

static int traceHasLineStarting(const char* start) {
    const char* first;
    return traceLinesStarting(start, &first) > 0;
}

// One line of the trace, for a verdict.
static void lineOf(const char* line, char* out, size_t capacity) {
    size_t length = 0;
    while (line != NULL && line[length] != 0 && line[length] != '\n' && length + 1 < capacity) {
        out[length] = line[length];
        ++length;
    }
    out[length] = 0;
}

// ---- the companions this process started ----

static ULONGLONG creationTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return ((ULONGLONG)created.dwHighDateTime << 32) | created.dwLowDateTime;
}

int childCompanions(int end) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const ULONGLONG ourStart = creationTime(GetCurrentProcess());
    PROCESSENTRY32 entry;
    memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    int running = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId()) continue;
        if (lstrcmpiA(entry.szExeFile, PLUGIN_SERVER_COMPANION) != 0 && lstrcmpiA(entry.szExeFile, PLUGIN_CLIENT_COMPANION) != 0) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == NULL) continue;
        if (creationTime(process) >= ourStart && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            ++running;
            if (end) {
                TerminateProcess(process, 1);
                WaitForSingleObject(process, 5000);
            }
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return running;
}

// ---- the start record ----

// The record's bytes, at any byte offset: copied as bytes, as the host's
// pointer promises no alignment, and handed over as the host's pointer.
typedef struct PlacedRecord {
    uint8_t* pages;
    PlugInStartInfo local;
    void* record;
} PlacedRecord;

static void placeRecord(PlacedRecord* placed, LaunchPathRecord where, const PlugInStartInfo* info) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    DWORD old;
    placed->pages = NULL;
    placed->local = *info;
    placed->record = &placed->local;
    if (where == LaunchPathRecordLocal) return;
    placed->record = NULL;
    if (where == LaunchPathRecordNull) return;
    placed->pages = (uint8_t*)VirtualAlloc(NULL, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (placed->pages == NULL) return;
    const size_t onFirstPage = where == LaunchPathRecordLastByteOnANoAccessPage ? sizeof *info - 1 : sizeof *info;
    placed->record = placed->pages + page - onFirstPage;
    memcpy(placed->record, (const void*)info, sizeof *info);
    if (where == LaunchPathRecordOnANoAccessPage) {
        VirtualProtect(placed->pages, page, PAGE_NOACCESS, &old);
    } else {
        VirtualProtect(placed->pages + page, page, PAGE_NOACCESS, &old);
    }
}

static void releaseRecord(PlacedRecord* placed) {
    if (placed->pages != NULL) VirtualFree(placed->pages, 0, MEM_RELEASE);
}

// ---- one row, one side ----

// Whether the ANSI code page writes a text exactly: then an 8-bit reader of
// the command line gets the same bytes as before the launch was wide.
static int ansiWrites(const wchar_t* text) {
    static char bytes[4 * PATH_ROOM];
    static wchar_t back[PATH_ROOM];
    BOOL usedDefault = FALSE;
    const UINT codePage = GetACP();
    const int length = WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes, NULL,
                                           codePage == CP_UTF8 ? NULL : &usedDefault);
    if (length <= 0 || usedDefault) return 0;
    for (int i = 0; bytes[i] != 0; ++i) {
        if (bytes[i] == '?') return 0;
    }
    MultiByteToWideChar(CP_ACP, 0, bytes, -1, back, PATH_ROOM);
    return equalWide(back, text);
}

static void utf8Of(const wchar_t* text, char* out, int capacity) {
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, NULL, NULL);
}

typedef struct Row {
    const LaunchPathCase* c;
    wchar_t directory[PATH_ROOM];
    wchar_t moduleName[PATH_ROOM];
    wchar_t decoys[3][PATH_ROOM];
    int decoyCount;
} Row;

static void prepareRow(Row* row, const LaunchPathCase* c) {
    row->c = c;
    directoryOf(c, row->directory);
    moduleNameOf(c, row->moduleName);
    row->decoyCount = 0;
    for (int i = 0; i < 2; ++i) {
        if (c->decoys[i] != NULL) lstrcpynW(row->decoys[row->decoyCount++], c->decoys[i], PATH_ROOM);
    }
    if (c->parentIsDecoy) parentOf(row->decoys[row->decoyCount++], row->directory);
}

// Unloads a module by the path it was loaded by: the path it reports may be
// cut (past MAX_PATH) or name another file (a final dot dropped, UNC\...).
static void unloadLoadedFrom(const wchar_t* path) {
    for (int references = 0; references < 64; ++references) {
        HMODULE loaded = GetModuleHandleW(path);
        if (loaded == NULL || !FreeLibrary(loaded)) break;
    }
}

static int throughShortName(const LaunchPathCase* c) {
    return c->change == LaunchPathShortNameTaken || c->change == LaunchPathLoadedByShortName;
}

// Where the old path of a changed directory leads now: the companions and a copy of the module.
static int placeDecoysOfAChange(const Row* row, const wchar_t* loadedDirectory) {
    int placed = 1;
    for (int i = 0; i <= row->decoyCount; ++i) {
        const wchar_t* decoy = i < row->decoyCount ? row->decoys[i]
                               : row->c->change == LaunchPathShortNameTaken ? loadedDirectory
                                                                            : NULL;
        if (decoy == NULL) continue;
        placed &= copyBuilt(L"" PLUGIN_SERVER_COMPANION, decoy, L"" PLUGIN_SERVER_COMPANION) &&
                  copyBuilt(L"" PLUGIN_CLIENT_COMPANION, decoy, L"" PLUGIN_CLIENT_COMPANION) &&
                  copyBuilt(L"Osvardi.dll", decoy, row->moduleName);
    }
    return placed;
}

// One start, its trace caught (debug_output.h) and its boxes watched: a box is
// shown on the starting thread, within the start. oemFileApis: the host's 8-bit
// file functions switched to the OEM code page meanwhile.
static int32_t watchedStart(const Exports* m, int active, const PlugInStartInfo* handed, int oemFileApis, BoxWatch* watch) {
    debugOutputBegin();
    HANDLE watcher = startWatchingBoxes(watch);
    if (oemFileApis) SetFileApisToOEM();
    const int32_t result = active ? m->startActive(handed) : m->startPassive(handed);
    if (oemFileApis) SetFileApisToANSI();
    stopWatchingBoxes(watch, watcher);
    debugOutputEnd();
    return result;
}

// One side of a row; *skipped names why it could not run here, if it could not.
static void runRow(const Row* row, int active, Verdict* v, const char** skipped) {
    const LaunchPathCase* c = row->c;
    static wchar_t parent[PATH_ROOM], loadedBy[PATH_ROOM], loadedFrom[PATH_ROOM], path[PATH_ROOM], reported[PATH_ROOM],
        reportedDirectory[PATH_ROOM], wanted[PATH_ROOM], previousDirectory[MAX_PATH];
    static char text[4 * PATH_ROOM], got[4 * PATH_ROOM], expected[4 * PATH_ROOM], companionUtf8[4 * PATH_ROOM];
    const wchar_t* companion = active ? L"" PLUGIN_SERVER_COMPANION : L"" PLUGIN_CLIENT_COMPANION;
    Exports m;
    memset(&m, 0, sizeof m);

    if (c->change == LaunchPathRenameParent) {
        parentOf(parent, row->directory);
        parentOf(path, parent);
        removeTree(path);
    } else if (c->change != LaunchPathUnchanged) {
        parentOf(parent, row->directory);
        removeTree(parent);
    }
    if (c->change == LaunchPathUnchanged) {
        for (int i = 0; i < row->decoyCount; ++i) {
            expect(v, copyBuilt(companion, row->decoys[i], companion), "no decoy in %s", utf8Text(row->decoys[i]));
        }
    }
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    previousDirectory[0] = 0;
    if (c->hostDirectory != NULL) {
        GetCurrentDirectoryW(MAX_PATH, previousDirectory);
        makeDirectories(c->hostDirectory);
        expect(v, SetCurrentDirectoryW(c->hostDirectory), "the host's directory was not set: %u", GetLastError());
    }
    int copied = copyBuilt(L"Osvardi.dll", row->directory, row->moduleName);
    if (c->companionsBeside) {
        copied = copied && copyBuilt(L"" PLUGIN_SERVER_COMPANION, row->directory, L"" PLUGIN_SERVER_COMPANION) &&
                 copyBuilt(L"" PLUGIN_CLIENT_COMPANION, row->directory, L"" PLUGIN_CLIENT_COMPANION);
    }
    lstrcpynW(loadedBy, row->directory, PATH_ROOM);
    if (throughShortName(c)) {
        GetShortPathNameW(row->directory, loadedBy, PATH_ROOM);
        expect(v, !equalWide(loadedBy, row->directory), "no 8.3 name to load through");
    }
    lstrcpynW(loadedFrom, loadedBy, PATH_ROOM);
    appendName(loadedFrom, row->moduleName);
    lstrcpynW(path, loadedFrom, PATH_ROOM);
    if (expect(v, copied, "the module was not copied: error %u", GetLastError()) &&
        expect(v, loadModule(&m, path), "the copy did not load: error %u", GetLastError()) && !v->failed) {
        // The module's path in the form it was loaded by: Windows keeps a prefix
        // \\?\ in it, Wine leaves it out, and reports a share as UNC\...
        GetModuleFileNameW(m.handle, reported, PATH_ROOM);
        const wchar_t* plain = withoutVerbatimPrefix(reported);
        wanted[0] = 0;
        if (plain[0] == L'U' && plain[1] == L'N' && plain[2] == L'C' && plain[3] == L'\\') {
            lstrcpyW(wanted, L"\\");
            plain += 3;
        }
        append(wanted, plain);
        expect(v, equalWide(wanted, withoutVerbatimPrefix(path)), "loaded as %s, reported as %s", utf8Text(path), utf8Text(reported));
        parentOf(reportedDirectory, reported);

        switch (c->change) {
        case LaunchPathUnchanged:
        case LaunchPathLoadedByShortName:
            break;
        case LaunchPathRenameDirectory:
            lstrcpynW(path, row->directory, PATH_ROOM);
            append(path, L" (renamed)");
            expect(v, MoveFileW(row->directory, path), "not renamed: error %u", GetLastError());
            break;
        case LaunchPathRenameParent:
            parentOf(parent, row->directory);
            lstrcpynW(path, parent, PATH_ROOM);
            append(path, L" (renamed)");
            expect(v, MoveFileW(parent, path), "the parent was not renamed: error %u", GetLastError());
            break;
        case LaunchPathShortNameTaken:
            parentOf(parent, row->directory);
            if (!createLiteralDirectory(parent, lastName(reportedDirectory))) {
                // NTFS takes a name that is another's 8.3 name for that one, as Wine's file functions do.
                const DWORD error = GetLastError();
                if (error == ERROR_ALREADY_EXISTS) {
                    *skipped = "no directory can take the 8.3 name here";
                } else {
                    expect(v, 0, "no directory named %s: error %u", utf8Text(lastName(reportedDirectory)), error);
                }
            }
            break;
        }
        if (c->change != LaunchPathUnchanged) {
            expect(v, placeDecoysOfAChange(row, reportedDirectory), "the decoys were not placed: error %u",
                   GetLastError());
        }
    }
    if (!v->failed && *skipped == NULL) {
        expect(v, m.initialize(NULL, NULL) == 0, "the registration did not fail");  // the start leaves its code alone
        BoxWatch watch;
        PlacedRecord record;
        const PlugInStartInfo info = startInfo(10, 1, 2, 3, 0xAB, 12);
        placeRecord(&record, c->record, &info);
        const int32_t result = watchedStart(&m, active, (const PlugInStartInfo*)record.record, c->oemFileApis, &watch);
        releaseRecord(&record);
        expect(v, result == 1, "the start returned %d", result);
        const int32_t code = m.getLastError();
        expect(v, code == 4, "the code left is %d", code);

        // What the start did is in its trace when it returns.
        const char* exportName = active ? "PlugInStartActive" : "PlugInStartPassive";
        const char* numbers = active ? " ab 12 0" : " ab 12";
        const char* outcome;
        formatString(text, sizeof text, "Osvardi: %s: companion ", exportName);
        const int outcomes = traceLinesStarting(text, &outcome);
        lineOf(outcome, got, sizeof got);
        if (c->error == 0) {
            if (expect(v, outcomes == 1, "%d outcome lines in the trace: %s", outcomes, debugOutputLines()) &&
                expect(v, lineContains(outcome, "\" started: process "), "not started: %s", got) &&
                expect(v, waitUntil(reportHas, (void*)"windows", 20000), "the companion beside the module did not run")) {
                // Read wide, the command line is exact: its first item is the companion's
                // own path (which Wine gives in its long form).
                lstrcpynW(path, reportedDirectory, PATH_ROOM);
                appendName(path, companion);
                GetLongPathNameW(path, wanted, PATH_ROOM);
                utf8Of(wanted, expected, sizeof expected);
                reportValue("own-path-utf8", got, sizeof got);
                expect(v, lstrcmpA(got, expected) == 0, "own path [%s], expected [%s]", got, expected);
                utf8Of(path, companionUtf8, sizeof companionUtf8);
                formatString(expected, sizeof expected, "\"%s\"%s", companionUtf8, numbers);
                reportValue("command-line-utf8", got, sizeof got);
                expect(v, lstrcmpA(got, expected) == 0, "command line [%s], expected [%s]", got, expected);
                // Read through the 8-bit API, the same bytes as ever wherever the ANSI code page writes the path.
                if (ansiWrites(path)) {
                    WideCharToMultiByte(CP_ACP, 0, path, -1, companionUtf8, sizeof companionUtf8, NULL, NULL);
                    formatString(expected, sizeof expected, "\"%s\"%s", companionUtf8, numbers);
                    reportValue("command-line", got, sizeof got);
                    expect(v, lstrcmpA(got, expected) == 0, "8-bit command line [%s], expected [%s]", got, expected);
                }
            }
        } else {
            expect(v, outcomes == 0 || !lineContains(outcome, "\" started: "), "started: %s", got);
            static char refusal[256], notStarted[64];
            formatString(refusal, sizeof refusal, "Osvardi: %s: no companion path beside the module: error %u",
                         exportName, (unsigned)c->error);
            formatString(notStarted, sizeof notStarted, "\" not started: error %u", (unsigned)c->error);
            const int refused = traceHasLineStarting(refusal) || traceHasLineWith(notStarted) ||
                                (c->error == ERROR_INVALID_PARAMETER &&
                                 traceHasLineWith(" not readable: nothing written or launched"));
            expect(v, refused, "no refusal with error %u in the trace: %s", (unsigned)c->error, debugOutputLines());
            const int running = childCompanions(0);
            expect(v, running == 0, "%d companions launched", running);
        }
        const int recordRead = c->record != LaunchPathRecordNull && c->record != LaunchPathRecordOnANoAccessPage &&
                               c->record != LaunchPathRecordLastByteOnANoAccessPage;
        DWORD type = 0, size = sizeof got;
        const int stored = readHostIp(got, &size, &type);
        if (recordRead) {
            expect(v, stored && type == REG_SZ && size == 9 && equalBytes(got, "10.1.2.3", 9),
                   "HostIP is not the string 10.1.2.3 with its zero (%u bytes)", size);
        } else {
            expect(v, !stored, "HostIP was written");
        }

        if (active || c->error == 0) {
            expect(v, watch.boxes == 0, "%d boxes: %s", watch.boxes, watch.text);
        } else if (expect(v, watch.boxes == 1, "%d boxes", watch.boxes)) {
            formatString(expected, sizeof expected, "Error Code is %u!", (unsigned)c->error);
            expect(v, lstrcmpA(watch.text, expected) == 0, "box text [%s], expected [%s]", watch.text, expected);
            // The module file's name without its extension, however long its path.
            lstrcpynW(wanted, row->moduleName, PATH_ROOM);
            for (wchar_t* dot = wanted; *dot != 0; ++dot) {
                if (*dot == L'.') *dot = 0;
            }
            WideCharToMultiByte(CP_ACP, 0, wanted, -1, expected, sizeof expected, NULL, NULL);
            expected[sizeof watch.caption - 1] = 0;
            expect(v, lstrcmpA(watch.caption, expected) == 0, "box caption [%s], expected [%s]", watch.caption,
                   expected);
            expect(v, watch.exclamationIcon, "the box shows no exclamation icon");
            expect(v, watch.buttons == 1, "the box has %d buttons", watch.buttons);
        }
    }
    childCompanions(1);
    unloadLoadedFrom(loadedFrom);
    if (previousDirectory[0] != 0) SetCurrentDirectoryW(previousDirectory);
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
}

// ---- the module's path in Windows' \\?\ form ----

static wchar_t g_answeredPath[PATH_ROOM];
static DWORD WINAPI answerVerbatimPath(HMODULE module, LPWSTR path, DWORD size) {
    (void)module;
    const DWORD length = (DWORD)wideLength(g_answeredPath);
    if (length >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    lstrcpyW(path, g_answeredPath);
    return length;
}

// The built module, its path answered in the \\?\ form (kVerbatimCases): the
// companion's path keeps the form, and the refusals follow it.
static void runVerbatimCase(const VerbatimCase* c, Verdict* v) {
    static wchar_t companion[PATH_ROOM], ownPath[PATH_ROOM];
    static char got[4 * PATH_ROOM], expected[4 * PATH_ROOM], companionUtf8[4 * PATH_ROOM];
    Exports m;
    ReplacedImport path = {0};
    lstrcpyW(g_answeredPath, L"\\\\?\\");
    append(g_answeredPath, binDirectory());
    append(g_answeredPath, c->inner);
    append(g_answeredPath, L"Osvardi.dll");
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");
    const int loaded = loadModule(&m, NULL);
    SetEnvironmentVariableA("OSVARDI_TRACE", NULL);
    if (expect(v, loaded, "the module did not load: error %u", GetLastError()) &&
        expect(v, replaceImport(&path, m.handle, "GetModuleFileNameW", (void*)answerVerbatimPath),
               "the module does not import GetModuleFileNameW")) {
        BoxWatch watch;
        const PlugInStartInfo info = startInfo(10, 1, 2, 3, 0xAB, 12);
        const int32_t result = watchedStart(&m, 0, &info, 0, &watch);
        restoreImport(&path);
        expect(v, result == 1, "the start returned %d", result);
        if (c->error == 0) {
            if (expect(v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not run: %s", debugOutputLines())) {
                lstrcpyW(companion, L"\\\\?\\");
                append(companion, binDirectory());
                append(companion, L"" PLUGIN_CLIENT_COMPANION);
                utf8Of(companion, companionUtf8, sizeof companionUtf8);
                formatString(expected, sizeof expected, "\"%s\" ab 12", companionUtf8);
                reportValue("command-line-utf8", got, sizeof got);
                expect(v, lstrcmpA(got, expected) == 0, "command line [%s], expected [%s]", got, expected);
                GetLongPathNameW(withoutVerbatimPrefix(companion), ownPath, PATH_ROOM);
                utf8Of(ownPath, expected, sizeof expected);
                reportValue("own-path-utf8", got, sizeof got);
                expect(v, lstrcmpA(got, expected) == 0, "own path [%s], expected [%s]", got, expected);
            }
            expect(v, watch.boxes == 0, "%d boxes: %s", watch.boxes, watch.text);
        } else {
            const int running = childCompanions(0);
            expect(v, running == 0, "%d companions launched", running);
            if (expect(v, watch.boxes == 1, "%d boxes", watch.boxes)) {
                formatString(expected, sizeof expected, "Error Code is %u!", (unsigned)c->error);
                expect(v, lstrcmpA(watch.text, expected) == 0, "box text [%s], expected [%s]", watch.text, expected);
            }
        }
    }
    restoreImport(&path);
    childCompanions(1);
    unloadModule(&m);
}

void runLaunchPathCases(void) {
    static Row row;
    useCompanionReport("companion-report");
    note("launch paths: ANSI code page %u, OEM code page %u", GetACP(), GetOEMCP());
    for (size_t i = 0; i < sizeof kLaunchPathCases / sizeof kLaunchPathCases[0]; ++i) {
        const LaunchPathCase* c = &kLaunchPathCases[i];
        if (!launchPathCaseRunsIn(c, GetACP())) continue;
        prepareRow(&row, c);
        for (int active = 1; active >= 0; --active) {
            Verdict v = {0};
            char name[128];
            formatString(name, sizeof name, "%s_%s", c->name, active ? "Active" : "Passive");
            resetSettingsKey(1);
            setCompanionEnvironment(0, 0, 0);
            const char* skipped = NULL;
            runRow(&row, active, &v, &skipped);
            if (skipped != NULL && !v.failed) {
                skipCase("LaunchPath", name, skipped);
            } else {
                finishCase("LaunchPath", name, &v);
            }
        }
    }
    for (size_t i = 0; i < sizeof kVerbatimCases / sizeof kVerbatimCases[0]; ++i) {
        Verdict v = {0};
        resetSettingsKey(1);
        setCompanionEnvironment(0, 0, 0);
        runVerbatimCase(&kVerbatimCases[i], &v);
        finishCase("VerbatimModulePath", kVerbatimCases[i].name, &v);
    }
    resetSettingsKey(0);
}
