// The launch-path table, in C, shared by the GoogleTest suite
// (launch_path_tests.cpp) and the freestanding ARM64 harness (tests/arm64):
// where a start looks for its companion, and every way it can refuse to
// launch. Each run takes the rows that need no particular code page and those
// of its own ANSI code page (1251 for the run whose OEM code page differs from
// it otherwise than 1252's). Decoy companions lie wherever a wrong path would
// point: only the companion beside the module may ever run.
#pragma once

#include <windows.h>

#include <stddef.h>

// What happens to the module's directory between the load and the start.
typedef enum LaunchPathChange {
    LaunchPathUnchanged,
    LaunchPathRenameDirectory,   // renamed; a directory made under the old name holds the decoys
    LaunchPathRenameParent,      // its parent renamed; the old path made again, holding the decoys
    LaunchPathShortNameTaken,    // loaded through its 8.3 name; a directory literally so named made beside it
    LaunchPathLoadedByShortName, // no change, but loaded through its 8.3 name
} LaunchPathChange;

// Where the start record lies.
typedef enum LaunchPathRecord {
    LaunchPathRecordLocal,                  // in the test's own memory
    LaunchPathRecordEndingAtAPageBoundary,  // its last byte the last of a page; a no-access page follows
    LaunchPathRecordNull,
    LaunchPathRecordOnANoAccessPage,        // wholly on a no-access page
    LaunchPathRecordLastByteOnANoAccessPage,
} LaunchPathRecord;

// A directory of D: whose path is `length` characters long, in parts of at
// most `part` characters made of `fill`; `start` then stands in place of its "D:".
typedef struct LaunchPathComputed {
    const wchar_t* start;  // null: not computed
    unsigned length;
    wchar_t fill;
    unsigned part;
} LaunchPathComputed;

typedef struct LaunchPathCase {
    const char* name;
    UINT codePage;                 // 0: any
    const wchar_t* directory;      // the module's directory, without a trailing separator; null: computed
    LaunchPathComputed computed;
    const wchar_t* moduleName;     // null: moduleNameLength times moduleNameFill, then ".dll"
    unsigned moduleNameLength;
    wchar_t moduleNameFill;
    int companionsBeside;
    const wchar_t* decoys[2];      // directories a wrong path would name; null: none
    int parentIsDecoy;             // the module directory's parent is one too
    LaunchPathRecord record;
    DWORD error;                   // 0: the companion beside the module runs
    const wchar_t* hostDirectory;  // the host's current directory during the start; null: as it is
    int oemFileApis;               // the host has switched its 8-bit file functions to the OEM code page
    LaunchPathChange change;
} LaunchPathCase;

#define LAUNCH_PATH_AT(directory) directory, {NULL, 0, 0, 0}
#define LAUNCH_PATH_OF_LENGTH(start, length, fill, part) NULL, {start, length, fill, part}
#define LAUNCH_PATH_NAMED(name) name, 0, 0
#define LAUNCH_PATH_NO_DECOY {NULL, NULL}, 0
#define LAUNCH_PATH_DECOY(decoy) {decoy, NULL}, 0
#define LAUNCH_PATH_DECOYS(first, second) {first, second}, 0
#define LAUNCH_PATH_PARENT_DECOY {NULL, NULL}, 1
// The host as it is: its current directory, its file functions ANSI, nothing changed.
#define LAUNCH_PATH_PLAIN_HOST NULL, 0, LaunchPathUnchanged

#define LAUNCH_PATH_PLAIN_TOOLS LAUNCH_PATH_AT(L"D:\\Paths\\Plain Tools"), LAUNCH_PATH_NAMED(L"Osvardi.dll")
#define LAUNCH_PATH_CAFE L"D:\\Paths\\Caf\u00e9"
#define LAUNCH_PATH_CHINESE_SHORT L"D:\\\u5a92\u4f53\u5de5\u5177"               // 媒体工具
#define LAUNCH_PATH_CYRILLIC L"D:\\Paths\\\u041f\u0430\u043f\u043a\u0430"        // Папка
#define LAUNCH_PATH_THAI L"D:\\Paths\\\u0e42\u0e21\u0e14\u0e39\u0e25"            // no form in code page 936
#define LAUNCH_PATH_RENAME L"D:\\Paths\\Renamed\\Tools"
#define LAUNCH_PATH_PARENT_RENAME L"D:\\Paths\\Parent Renamed\\Old\\Tools"
#define LAUNCH_PATH_SHORT_NAME L"D:\\Paths\\Short Names\\A Long Directory Name"
#define LAUNCH_PATH_OSVARDI LAUNCH_PATH_NAMED(L"Osvardi.dll")

static const LaunchPathCase kLaunchPathCases[] = {
    {"Beside", 0, LAUNCH_PATH_PLAIN_TOOLS, 1, LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"RecordEndingAtAPageBoundary", 0, LAUNCH_PATH_PLAIN_TOOLS, 1, LAUNCH_PATH_NO_DECOY,
     LaunchPathRecordEndingAtAPageBoundary, 0, LAUNCH_PATH_PLAIN_HOST},
    {"MissingCompanion", 0, LAUNCH_PATH_AT(L"D:\\Paths\\Lonely"), LAUNCH_PATH_NAMED(L"Solo.dll"), 0,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, ERROR_FILE_NOT_FOUND, LAUNCH_PATH_PLAIN_HOST},
    // Module path 257, companion's 263.
    {"CompanionPathTooLong", 0, LAUNCH_PATH_OF_LENGTH(L"D:", 251, L'p', 100), LAUNCH_PATH_NAMED(L"L.dll"), 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, ERROR_FILENAME_EXCED_RANGE, LAUNCH_PATH_PLAIN_HOST},
    // The companion's path 259 characters, MAX_PATH - 1.
    {"CompanionPathOfTheLongestLength", 0, LAUNCH_PATH_OF_LENGTH(L"D:", 247, L'l', 100), LAUNCH_PATH_NAMED(L"L.dll"),
     1, LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    // The companion's path 260 characters.
    {"CompanionPathOneOverTheLongest", 0, LAUNCH_PATH_OF_LENGTH(L"D:", 248, L'o', 100), LAUNCH_PATH_NAMED(L"L.dll"),
     1, LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, ERROR_FILENAME_EXCED_RANGE, LAUNCH_PATH_PLAIN_HOST},
    {"ModulePathOver300Characters", 0, LAUNCH_PATH_OF_LENGTH(L"D:", 320, L'q', 100), LAUNCH_PATH_NAMED(L"Long.dll"),
     1, LAUNCH_PATH_PARENT_DECOY, LaunchPathRecordLocal, ERROR_FILENAME_EXCED_RANGE, LAUNCH_PATH_PLAIN_HOST},
    {"NullRecord", 0, LAUNCH_PATH_PLAIN_TOOLS, 1, LAUNCH_PATH_NO_DECOY, LaunchPathRecordNull, ERROR_INVALID_PARAMETER,
     LAUNCH_PATH_PLAIN_HOST},
    {"RecordOnANoAccessPage", 0, LAUNCH_PATH_PLAIN_TOOLS, 1, LAUNCH_PATH_NO_DECOY, LaunchPathRecordOnANoAccessPage,
     ERROR_INVALID_PARAMETER, LAUNCH_PATH_PLAIN_HOST},
    {"RecordsLastByteOnANoAccessPage", 0, LAUNCH_PATH_PLAIN_TOOLS, 1, LAUNCH_PATH_NO_DECOY,
     LaunchPathRecordLastByteOnANoAccessPage, ERROR_INVALID_PARAMETER, LAUNCH_PATH_PLAIN_HOST},
    // The first drive letter (drive A: is a folder of drive D: in the tests' prefixes).
    {"ModuleOnTheFirstDrive", 0, LAUNCH_PATH_AT(L"A:\\Paths\\First Drive"), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    // The same letter in lower case, which the loader keeps as the host gave it.
    {"ModuleOnTheFirstDriveInLowerCase", 0, LAUNCH_PATH_AT(L"a:\\Paths\\First Drive Lower"), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"LongNameInAShortDirectory", 0, LAUNCH_PATH_AT(L"D:\\Paths\\Long Name"), NULL, 240, L'n', 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    // Directories that code page 1252 cannot write, each with a decoy where
    // its best-fit form would lead: a fullwidth backslash or a division
    // slash becomes a separator, fullwidth dots the parent directory.
    {"AccentedDirectory", 1252, LAUNCH_PATH_AT(LAUNCH_PATH_CAFE), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(L"D:\\Paths\\Cafe"), LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    // Their 8-bit forms hold "?", which no file name has: no decoy can lie there.
    {"CyrillicDirectory", 1252, LAUNCH_PATH_AT(LAUNCH_PATH_CYRILLIC), LAUNCH_PATH_OSVARDI, 1, LAUNCH_PATH_NO_DECOY,
     LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"ChineseDirectory", 1252, LAUNCH_PATH_AT(LAUNCH_PATH_CHINESE_SHORT), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"FullwidthBackslash", 1252, LAUNCH_PATH_AT(L"D:\\Paths\\a\uff3cb"), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(L"D:\\Paths\\a\\b"), LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"DivisionSlash", 1252, LAUNCH_PATH_AT(L"D:\\Paths\\c\u2215d"), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(L"D:\\Paths\\c\\d"), LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"FullwidthDots", 1252, LAUNCH_PATH_AT(L"D:\\Paths\\Up\\\uff0e\uff0e"), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(L"D:\\Paths"), LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    // The module's directory and its own name both outside the code page.
    {"DirectoryAndNameOutsideTheCodePage", 1252, LAUNCH_PATH_AT(LAUNCH_PATH_CYRILLIC L"\\\u6a21\u5757"),
     LAUNCH_PATH_NAMED(L"\u6a21\u5757.dll"), 1, LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0,
     LAUNCH_PATH_PLAIN_HOST},
    {"ChineseDirectory", 936, LAUNCH_PATH_AT(LAUNCH_PATH_CHINESE_SHORT), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"DirectoryOutsideTheCodePage", 936, LAUNCH_PATH_AT(LAUNCH_PATH_THAI), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"NameOutsideTheCodePage", 936, LAUNCH_PATH_AT(L"D:\\Paths\\Plain Names"),
     LAUNCH_PATH_NAMED(L"\u0e42\u0e21\u0e14\u0e39\u0e25.dll"), 1, LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0,
     LAUNCH_PATH_PLAIN_HOST},
    // Parts of 35 Chinese characters after "D:\ab": 295 bytes in code page
    // 936, where a cut form would name the parent, and 155 units wide with
    // the module's name: within the limit.
    {"PathOver259BytesInTheCodePage", 936, LAUNCH_PATH_OF_LENGTH(L"D:\\ab", 2 + 4 * 36, L'\u6587', 35),
     LAUNCH_PATH_NAMED(L"m.dll"), 1, LAUNCH_PATH_PARENT_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    // Wine reports a module loaded from \\localhost\share\Paths as
    // UNC\localhost\share\Paths\..., which is relative: the process creation
    // would take it below the host's current directory. Windows reports
    // \\localhost\share\Paths\... and the companion on the share runs.
    {"ShareReportedWithoutLeadingSeparators", 0, LAUNCH_PATH_AT(L"\\\\localhost\\share\\Paths"), LAUNCH_PATH_OSVARDI,
     1, LAUNCH_PATH_DECOY(L"D:\\Paths\\Host Directory\\UNC\\localhost\\share\\Paths"), LaunchPathRecordLocal,
     ERROR_BAD_PATHNAME, L"D:\\Paths\\Host Directory", 0, LaunchPathUnchanged},
    // ANSI code page UTF-8 (LANG=hi_IN.UTF-8).
    {"AccentedDirectory", 65001, LAUNCH_PATH_AT(LAUNCH_PATH_CAFE), LAUNCH_PATH_OSVARDI, 1, LAUNCH_PATH_NO_DECOY,
     LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    {"ChineseDirectory", 65001, LAUNCH_PATH_AT(LAUNCH_PATH_CHINESE_SHORT), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    // Names that the process creation's normalisation changes: a name that
    // ends in a dot loses it, so the path would name another directory. Such
    // directories exist only through \\?\ paths; Wine reports the module's
    // path without the prefix, Windows with it.
    {"DirectoryEndingInADot", 0, LAUNCH_PATH_AT(L"\\\\?\\D:\\Paths\\dots."), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(L"D:\\Paths\\dots"), LaunchPathRecordLocal, ERROR_BAD_PATHNAME, LAUNCH_PATH_PLAIN_HOST},
    {"InnerDirectoryEndingInADot", 0, LAUNCH_PATH_AT(L"\\\\?\\D:\\Paths\\mid.\\x"), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(L"D:\\Paths\\mid\\x"), LaunchPathRecordLocal, ERROR_BAD_PATHNAME, LAUNCH_PATH_PLAIN_HOST},
    {"DirectoryOfOnlyDots", 0, LAUNCH_PATH_AT(L"\\\\?\\D:\\Paths\\Up\\..."), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOYS(L"D:\\Paths\\Up", L"D:\\Paths"), LaunchPathRecordLocal, ERROR_BAD_PATHNAME,
     LAUNCH_PATH_PLAIN_HOST},
    // A space that ends a name is dropped only at the end of a path, and the
    // companion's path ends in its file name.
    {"DirectoryEndingInASpace", 0, LAUNCH_PATH_AT(L"\\\\?\\D:\\Paths\\space "), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(L"D:\\Paths\\space"), LaunchPathRecordLocal, 0, LAUNCH_PATH_PLAIN_HOST},
    // A host that called SetFileApisToOEM: its 8-bit file functions read
    // bytes in the OEM code page (437 beside 1252, 866 beside 1251), where
    // the ANSI bytes of these names are other characters.
    {"AccentedDirectoryUnderOemFileApis", 1252, LAUNCH_PATH_AT(LAUNCH_PATH_CAFE), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(L"D:\\Paths\\Caf\u0398"), LaunchPathRecordLocal, 0, NULL, 1, LaunchPathUnchanged},
    {"EuroSignUnderOemFileApis", 1252, LAUNCH_PATH_AT(L"D:\\Paths\\Price \u20ac"), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOYS(L"D:\\Paths\\Price \u00c7", L"D:\\Paths\\Price E"), LaunchPathRecordLocal, 0, NULL, 1,
     LaunchPathUnchanged},
    {"CyrillicDirectoryUnderOemFileApis", 1251, LAUNCH_PATH_AT(L"D:\\Paths\\\u0414\u043e\u043c"), LAUNCH_PATH_OSVARDI,
     1, LAUNCH_PATH_DECOY(L"D:\\Paths\\\u2500\u044e\u044c"), LaunchPathRecordLocal, 0, NULL, 1, LaunchPathUnchanged},
    {"DirectoryOutsideBothCodePagesUnderOemFileApis", 1251, LAUNCH_PATH_AT(L"D:\\Paths\\Caf\u00e9 \u6a21"),
     LAUNCH_PATH_OSVARDI, 1, LAUNCH_PATH_DECOY(L"D:\\Paths\\Cafe"), LaunchPathRecordLocal, 0, NULL, 1,
     LaunchPathUnchanged},
    // Where the ANSI and OEM code pages are one, nothing changes.
    {"ChineseDirectoryUnderOemFileApis", 936, LAUNCH_PATH_AT(LAUNCH_PATH_CHINESE_SHORT), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, NULL, 1, LaunchPathUnchanged},
    {"AccentedDirectoryUnderOemFileApis", 65001, LAUNCH_PATH_AT(LAUNCH_PATH_CAFE), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, NULL, 1, LaunchPathUnchanged},
    // The directory the module was loaded from is the only one: when its path
    // names another now, nothing runs, whatever that one holds.
    {"DirectoryRenamedAfterTheLoad", 0, LAUNCH_PATH_AT(LAUNCH_PATH_RENAME), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(LAUNCH_PATH_RENAME), LaunchPathRecordLocal, ERROR_FILE_INVALID, NULL, 0,
     LaunchPathRenameDirectory},
    {"ParentRenamedAfterTheLoad", 0, LAUNCH_PATH_AT(LAUNCH_PATH_PARENT_RENAME), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_DECOY(LAUNCH_PATH_PARENT_RENAME), LaunchPathRecordLocal, ERROR_FILE_INVALID, NULL, 0,
     LaunchPathRenameParent},
    {"ShortNameTakenByAnotherDirectory", 0, LAUNCH_PATH_AT(LAUNCH_PATH_SHORT_NAME), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, ERROR_FILE_INVALID, NULL, 0, LaunchPathShortNameTaken},
    {"LoadedThroughItsShortName", 0, LAUNCH_PATH_AT(LAUNCH_PATH_SHORT_NAME), LAUNCH_PATH_OSVARDI, 1,
     LAUNCH_PATH_NO_DECOY, LaunchPathRecordLocal, 0, NULL, 0, LaunchPathLoadedByShortName},
};

// Whether a row runs in a process of this ANSI code page.
static inline int launchPathCaseRunsIn(const LaunchPathCase* c, UINT ansiCodePage) {
    return c->codePage == 0 || c->codePage == ansiCodePage;
}

// Windows reports a module loaded through a \\?\ path in that form (Wine
// leaves the prefix out): the module's path is answered so, the built module's
// directory followed by `inner` and its own name, and the companion's path and
// the refusals follow it.
typedef struct VerbatimCase {
    const char* name;
    const wchar_t* inner;  // between the module's directory and its file name; "" for none
    DWORD error;           // 0: the companion beside the module runs, named in the \\?\ form
} VerbatimCase;

static const VerbatimCase kVerbatimCases[] = {
    {"Directory", L"", 0},
    {"DirectoryEndingInADot", L"dots.\\", ERROR_BAD_PATHNAME},
    {"InnerNameOfOnlyDots", L"...\\x\\", ERROR_BAD_PATHNAME},
};
