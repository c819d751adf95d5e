/* Minimal host: the whole calling order of Osvardi.dll in plain C99, every
 * result checked. Osvardi.dll and its companions (Qorvsrv.dll, Qorvclt.dll)
 * lie beside this program. Exit code 0 after a good session; on any failure
 * one line on standard error and exit code 1.
 *
 *   cc -std=c99 -Wall -Wextra -Werror -I<drop>/include minimal_host.c -o minimal_host.exe
 *
 * Built with OSVARDI_LINKED_AT_LOAD, the same session is linked_host.exe: it
 * calls the exports through an import library (lib/libOsvardi.dll.a or
 * lib/Osvardi.lib) instead of finding them with GetProcAddress, so the loader
 * loads Osvardi.dll from beside it before main runs.
 *   cc -std=c99 -Wall -Wextra -Werror -DOSVARDI_LINKED_AT_LOAD -I<drop>/include minimal_host.c
 *      <drop>/lib/libOsvardi.dll.a -o linked_host.exe
 */
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>

#include "osvardi/plugin.h"

#define COMPANION_WAIT_MS 5000 /* how long a companion gets to come up, and to end after its stop */
#if defined(OSVARDI_LINKED_AT_LOAD)
#define HOST_NAME "linked_host"
#else
#define HOST_NAME "minimal_host"
#endif

static int fail(const char* what, unsigned long code) {
    fprintf(stderr, HOST_NAME ": %s (%lu)\n", what, code);
    return 0;
}

/* The process of that name that the module started from ours, or 0. */
static DWORD startedCompanion(const char* fileName) {
    DWORD found = 0;
    PROCESSENTRY32 entry;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more && found == 0; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiA(entry.szExeFile, fileName) == 0) {
            found = entry.th32ProcessID;
        }
    }
    CloseHandle(snapshot);
    return found;
}

/* Whether the shared block names a control window of the process. */
static int blockNamesWindowOf(DWORD processId) {
    DWORD owner = 0;
    int32_t stored = 0;
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, PLUGIN_SHARED_BLOCK_NAME);
    void* view = block != NULL ? MapViewOfFile(block, FILE_MAP_READ, 0, 0, 4) : NULL;
    if (view != NULL) memcpy(&stored, view, sizeof stored);
    if (view != NULL) UnmapViewOfFile(view);
    if (block != NULL) CloseHandle(block);
    /* A 32-bit handle in the block widens by sign extension. */
    return stored != 0 && GetWindowThreadProcessId((HWND)(intptr_t)stored, &owner) != 0 && owner == processId;
}

static BOOL CALLBACK findWindowOf(HWND window, LPARAM context) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != ((DWORD*)context)[0]) return TRUE;
    ((DWORD*)context)[1] = 1;
    return FALSE;
}

/* Ends a companion that did not end when asked, and waits until it has: a
   host leaves nothing running behind it. */
static void endCompanion(HANDLE process) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, COMPANION_WAIT_MS);
}

/* Waits until the companion can be stopped: its block names its control
   window and it owns a top-level window. Returns its process, or NULL; a
   companion that started but never became stoppable is ended first. The
   process is held from the moment it is found, so that the one ended is ours. */
static HANDLE waitForCompanion(const char* fileName) {
    HANDLE process = NULL;
    DWORD search[2] = {0, 0};
    for (DWORD waited = 0; waited < COMPANION_WAIT_MS; waited += 50, Sleep(50)) {
        if (process == NULL) {
            search[0] = startedCompanion(fileName);
            if (search[0] != 0) process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, search[0]);
            if (process == NULL) continue;
        }
        if (!blockNamesWindowOf(search[0])) continue;
        EnumWindows(findWindowOf, (LPARAM)search);
        if (search[1]) return process;
    }
    if (process != NULL) {
        endCompanion(process);
        CloseHandle(process);
    }
    return NULL;
}

typedef struct Exports {
    PlugInInitializeFn initialize;
    PlugInTerminateFn terminate;
    PlugInStartActiveFn startActive;
    PlugInStopActiveFn stopActive;
    PlugInStartPassiveFn startPassive;
    PlugInStopPassiveFn stopPassive;
    PlugInShowCreditsFn showCredits;
    PlugInGetLastErrorFn getLastError;
    PlugInGetErrorMsgFn getErrorMsg;
    PlugInGetErrorTextWFn getErrorTextW;
} Exports;

#if defined(OSVARDI_LINKED_AT_LOAD)
/* The loader has resolved every export through the import library. */
static int resolve(HMODULE module, Exports* m) {
    (void)module;
    m->initialize = PlugInInitialize;
    m->terminate = PlugInTerminate;
    m->startActive = PlugInStartActive;
    m->stopActive = PlugInStopActive;
    m->startPassive = PlugInStartPassive;
    m->stopPassive = PlugInStopPassive;
    m->showCredits = PlugInShowCredits;
    m->getLastError = PlugInGetLastError;
    m->getErrorMsg = PlugInGetErrorMsg;
    m->getErrorTextW = PlugInGetErrorTextW;
    return 1;
}
#else
static int resolve(HMODULE module, Exports* m) {
    m->initialize = PLUGIN_EXPORT(PlugInInitializeFn, GetProcAddress(module, "PlugInInitialize"));
    m->terminate = PLUGIN_EXPORT(PlugInTerminateFn, GetProcAddress(module, "PlugInTerminate"));
    m->startActive = PLUGIN_EXPORT(PlugInStartActiveFn, GetProcAddress(module, "PlugInStartActive"));
    m->stopActive = PLUGIN_EXPORT(PlugInStopActiveFn, GetProcAddress(module, "PlugInStopActive"));
    m->startPassive = PLUGIN_EXPORT(PlugInStartPassiveFn, GetProcAddress(module, "PlugInStartPassive"));
    m->stopPassive = PLUGIN_EXPORT(PlugInStopPassiveFn, GetProcAddress(module, "PlugInStopPassive"));
    m->showCredits = PLUGIN_EXPORT(PlugInShowCreditsFn, GetProcAddress(module, "PlugInShowCredits"));
    m->getLastError = PLUGIN_EXPORT(PlugInGetLastErrorFn, GetProcAddress(module, "PlugInGetLastError"));
    m->getErrorMsg = PLUGIN_EXPORT(PlugInGetErrorMsgFn, GetProcAddress(module, "PlugInGetErrorMsg"));
    m->getErrorTextW = PLUGIN_EXPORT(PlugInGetErrorTextWFn, GetProcAddress(module, "PlugInGetErrorTextW"));
    return m->initialize && m->terminate && m->startActive && m->stopActive && m->startPassive && m->stopPassive &&
           m->showCredits && m->getLastError && m->getErrorMsg && m->getErrorTextW;
}
#endif

/* Starts one side's companion, waits until it can be stopped, stops it and
   waits until it has ended. */
static int runSide(const Exports* m, int active) {
    PlugInStartInfo start;
    memset(&start, 0, sizeof start);
    start.hostAddress = PLUGIN_HOST_ADDRESS(127, 0, 0, 1);
    start.launchValue = 0xE0010203u;
    start.launchNumber = 5000;
    /* A failed passive start shows a modal box, which blocks here until it is closed. */
    if ((active ? m->startActive(&start) : m->startPassive(&start)) != 1) return fail("a start did not return 1", 0);
    HANDLE process = waitForCompanion(active ? PLUGIN_SERVER_COMPANION : PLUGIN_CLIENT_COMPANION);
    if (process == NULL) return fail(active ? "no server companion came up" : "no client companion came up", 0);
    /* The active stop returns 0; the passive one 1, the first time in a load. */
    int32_t stopped = active ? m->stopActive() : m->stopPassive();
    DWORD waited = WaitForSingleObject(process, COMPANION_WAIT_MS);
    if (waited != WAIT_OBJECT_0) endCompanion(process);
    CloseHandle(process);
    if (stopped != (active ? 0 : 1)) return fail("a stop gave an unexpected result", (unsigned long)stopped);
    return waited == WAIT_OBJECT_0 || fail("a companion did not end after its stop: ended it", waited);
}

/* Registers with a hidden window of ours, reads the outcome's text, runs both
   sides, and says goodbye. */
static int runSession(const Exports* m, HWND window) {
    PlugInInfo info;
    wchar_t text[64];
    memset(&info, 0, sizeof info);
    info.recordSize = sizeof info;
    info.interfaceVersion = PlugInInterfaceVersion;
    if (m->initialize(window, &info) != 1) return fail("the registration was refused", (unsigned long)m->getLastError());
    /* The code is never negative: the cast hands it to the text exports unchanged. */
    const uint32_t code = (uint32_t)m->getLastError();
    if (code != PlugInErrorNone || info.interfaceVersion != PlugInInterfaceVersion) {
        return fail("the registration's answer is wrong", code);
    }
    const int32_t length = m->getErrorTextW(code, NULL, 0);
    if (length <= 0 || length >= 64 || m->getErrorTextW(code, text, 64) != length || m->getErrorMsg(code) != 1) {
        return fail("no text for the error code", code);
    }
    if (!runSide(m, 1) || !runSide(m, 0)) return 0;
    if (m->showCredits() != 1) return fail("PlugInShowCredits did not return 1", 0);
    if (m->terminate() != 1 || m->getLastError() != 0) return fail("PlugInTerminate did not return 1", 0);
    return 1;
}

int main(void) {
#if defined(OSVARDI_LINKED_AT_LOAD)
    HMODULE module = GetModuleHandleW(L"Osvardi.dll"); /* loaded with this program; never freed by it */
#else
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    wchar_t* name = wcsrchr(path, L'\\');
    if (length == 0 || length >= MAX_PATH - 12 || name == NULL) return !fail("cannot find this program's directory", GetLastError());
    wcscpy(name + 1, L"Osvardi.dll"); /* beside this program, never the current directory */

    HMODULE module = LoadLibraryW(path);
    if (module == NULL) {
        DWORD error = GetLastError();
        fail(error == ERROR_MOD_NOT_FOUND   ? "cannot load Osvardi.dll: it, or a file it needs, is missing"
             : error == ERROR_BAD_EXE_FORMAT ? "cannot load Osvardi.dll: it is the other width's module"
                                             : "cannot load Osvardi.dll",
             error);
        return 1;
    }
#endif
    Exports exports;
    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.lpszClassName = L"OsvardiMinimalHost";
    HWND window = NULL;
    int good = resolve(module, &exports) || fail("Osvardi.dll lacks an export", 0);
    if (good) {
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL,
                                 windowClass.hInstance, NULL);
        good = (window != NULL || fail("cannot create the host window", GetLastError())) && runSession(&exports, window);
    }
    if (window != NULL) DestroyWindow(window);
#if !defined(OSVARDI_LINKED_AT_LOAD)
    FreeLibrary(module); /* last, after every call into it */
#endif
    if (good) printf(HOST_NAME ": session complete\n");
    return good ? 0 : 1;
}
