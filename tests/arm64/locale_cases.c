// The locale rows of the GoogleTest suites (tests/cases/locale_cases.h),
// run as "arm64_tests.exe locale" in a process started under the LANG of its
// ctest run: the Chinese message rows and their narrow copies, and the module
// and its companion in directories whose double-byte names hold a trail byte
// that is a backslash.
#include "cases/locale_cases.h"

#include <string.h>

#include "companion.h"
#include "debug_output.h"
#include "locale_cut.h"

static int sameText(const char* left, const char* right) { return lstrcmpA(left, right) == 0; }

static void runChineseCases(const ChineseRow* row) {
    char narrow[64], wanted[64];
    wchar_t wide[64];
    Exports m;
    {
        Verdict v = {0};
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
            int length = m.getErrorTextW(4, wide, 64);
            expect(&v, length == lstrlenW(row->invalidParameter) && equalBytes(wide, row->invalidParameter, 2 * (size_t)length),
                   "code 4 is not its row's text (%d units)", length);
            length = m.getErrorTextW(9, wide, 64);
            expect(&v, length == lstrlenW(row->unknownError) && equalBytes(wide, row->unknownError, 2 * (size_t)length),
                   "code 9 is not its row's text (%d units)", length);
            length = m.getErrorTextA(4, narrow, 64);
            const int wantedLength =
                WideCharToMultiByte(row->codePage, 0, row->invalidParameter, -1, wanted, sizeof wanted, NULL, NULL) - 1;
            expect(&v, length == wantedLength && equalBytes(narrow, wanted, (size_t)length),
                   "the narrow text of code 4 is not its row's in code page %u (%d bytes)", row->codePage, length);
            expect(&v, length == OSVARDI_CHINESE_NARROW_BYTES, "%d bytes, expected %d", length, OSVARDI_CHINESE_NARROW_BYTES);
        }
        unloadModule(&m);
        finishCase("ChineseLocale", "MessagesComeFromItsOwnRow", &v);
    }
    {
        Verdict v = {0};
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
            const int length = m.getErrorTextA(0, narrow, OSVARDI_CHINESE_CUT_CAPACITY);
            WideCharToMultiByte(row->codePage, 0, OSVARDI_CHINESE_CUT_TEXT, -1, wanted, sizeof wanted, NULL, NULL);
            expect(&v, length == OSVARDI_CHINESE_CUT_BYTES, "%d bytes, expected %d", length, OSVARDI_CHINESE_CUT_BYTES);
            expect(&v, sameText(narrow, wanted), "the copy is not the one whole character");
        }
        unloadModule(&m);
        finishCase("ChineseLocale", "NarrowCopyNeverSplitsADoubleByteCharacter", &v);
    }
}

// The built module copied as directory\moduleName (both in the ANSI code
// page), with the server companion beside it when asked; path is the copy.
static int ansiCopy(const char* directory, const char* moduleName, int withServer, wchar_t* path) {
    wchar_t wideDirectory[MAX_PATH], name[MAX_PATH], built[MAX_PATH], file[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, directory, -1, wideDirectory, MAX_PATH);
    MultiByteToWideChar(CP_ACP, 0, moduleName, -1, name, MAX_PATH);
    for (wchar_t* p = wideDirectory + 3; *p != 0; ++p) {  // after "D:\"
        if (*p != L'\\') continue;
        *p = 0;
        CreateDirectoryW(wideDirectory, NULL);
        *p = L'\\';
    }
    CreateDirectoryW(wideDirectory, NULL);
    joinPath(path, wideDirectory, name);
    DeleteFileW(joinPath(file, wideDirectory, L"" PLUGIN_SERVER_COMPANION));
    return CopyFileW(binPath(built, MAX_PATH, L"Osvardi.dll"), path, FALSE) &&
           (!withServer || CopyFileW(binPath(built, MAX_PATH, L"" PLUGIN_SERVER_COMPANION), file, FALSE));
}

static void runJapanesePathCases(void) {
    Exports m;
    wchar_t path[MAX_PATH];
    resetSettingsKey(1);
    {
        Verdict v = {0};
        useCompanionReport("japanese-path");
        setCompanionEnvironment(0, 0, 0);
        if (expect(&v, ansiCopy(OSVARDI_JAPANESE_TOOLS_DIRECTORY, OSVARDI_JAPANESE_MODULE_NAME, 1, path),
                   "the module was not copied") &&
            expect(&v, loadModule(&m, path), "the copy did not load")) {
            const PlugInStartInfo info = startInfo(1, 2, 3, 4, 0xAB, 12);
            expect(&v, m.startActive(&info) == 1, "the start did not return 1");
            if (expect(&v, waitUntil(reportHas, (void*)"windows", 20000), "the companion did not come up")) {
                char got[600];
                const char* const wanted = "\"" OSVARDI_JAPANESE_TOOLS_DIRECTORY "\\" PLUGIN_SERVER_COMPANION "\" ab 12 0";
                reportValue("command-line", got, sizeof got);
                expect(&v, sameText(got, wanted), "command line [%s], expected [%s]", got, wanted);
            }
            int ended = 0;
            endCompanion(reportNumber("pid"), 0, &ended);
        }
        unloadModule(&m);
        finishCase("JapanesePaths", "CompanionBesideAModuleInADoubleByteDirectory", &v);
    }
    {
        Verdict v = {0};
        if (expect(&v, ansiCopy(OSVARDI_JAPANESE_ALONE_DIRECTORY, OSVARDI_JAPANESE_MODULE_NAME, 0, path),
                   "the module was not copied") &&
            expect(&v, loadModule(&m, path), "the copy did not load")) {
            BoxWatch watch;
            HANDLE watcher = startWatchingBoxes(&watch);
            const PlugInStartInfo info = startInfo(1, 2, 3, 4, 1, 1);
            const int32_t result = m.startPassive(&info);
            stopWatchingBoxes(&watch, watcher);
            expect(&v, result == 1, "the start returned %d", result);
            expect(&v, watch.boxes == 1, "%d boxes", watch.boxes);
            expect(&v, sameText(watch.caption, OSVARDI_TRAIL_BACKSLASH), "box caption [%s]", watch.caption);
            expect(&v, sameText(watch.text, "Error Code is 2!"), "box text [%s]", watch.text);
        }
        unloadModule(&m);
        finishCase("JapanesePaths", "BoxCaptionIsTheWholeDoubleByteName", &v);
    }
    resetSettingsKey(0);
}

static void runJapaneseCutCases(void) {
    {
        Verdict v = {0};
        char whole[] = "ab" OSVARDI_TRAIL_BACKSLASH;
        endTextOnWholeCharacter(whole);
        expect(&v, sameText(whole, "ab" OSVARDI_TRAIL_BACKSLASH), "a whole character was cut: [%s]", whole);
        char cut[] = "ab" OSVARDI_TRAIL_BACKSLASH "\x95";  // a lead byte whose second byte was cut off
        endTextOnWholeCharacter(cut);
        expect(&v, sameText(cut, "ab" OSVARDI_TRAIL_BACKSLASH), "the lone lead byte stayed: [%s]", cut);
        finishCase("JapanesePathCut", "EndsOnTheLastWholeCharacter", &v);
    }
    {
        // A trace line cut at its 511th byte never ends on a lead byte alone.
        static char upToLead[600], upToWhole[600], first[600], second[600], wanted[1200], got[1200];
        const char* const prefix = "Osvardi: ";
        const int leadAt = 510 - lstrlenA(prefix);  // the character's lead byte is the line's 511th byte
        Verdict v = {0};
        for (int i = 0; i < leadAt; ++i) upToLead[i] = 'a';
        upToLead[leadAt] = 0;
        lstrcpyA(upToWhole, upToLead + 1);  // the character's second byte is the 511th
        formatString(first, sizeof first, "%s%sb", upToLead, OSVARDI_TRAIL_BACKSLASH);
        formatString(second, sizeof second, "%s%sb", upToWhole, OSVARDI_TRAIL_BACKSLASH);
        const char* const texts[2] = {first, second};
        debugOutputBegin();
        const int traced = traceLines(texts, 2);
        debugOutputEnd();
        formatString(wanted, sizeof wanted, "%s%s\n%s%s%s\n", prefix, upToLead, prefix, upToWhole, OSVARDI_TRAIL_BACKSLASH);
        lstrcpynA(got, debugOutputLines(), sizeof got);
        expect(&v, traced, "no load to trace in");
        expect(&v, sameText(got, wanted), "the lines [%s], expected [%s]", got, wanted);
        finishCase("JapanesePathCut", "TraceLineAtItsLimitEndsOnAWholeCharacter", &v);
    }
}

void runLocaleCases(void) {
    const UINT codePage = GetACP();
    const ChineseRow* row = chineseRowOf(codePage);
    if (row != NULL) {
        runChineseCases(row);
    } else if (codePage == 932) {
        runJapanesePathCases();
        runJapaneseCutCases();
    } else {
        Verdict v = {0};
        expect(&v, 0, "needs LANG=zh_CN.UTF-8, zh_TW.UTF-8 or ja_JP.UTF-8, got code page %u", codePage);
        finishCase("Locale", "CodePage", &v);
    }
}
