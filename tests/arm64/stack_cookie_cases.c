// The stack cookie at work on ARM64: a frame smashed in an image built as the
// module is built ends its process with STATUS_STACK_BUFFER_OVERRUN (a
// debugger is told the fail-fast, where a process can be debugged), and the
// loader gives the loaded module a cookie other than the one its file holds.
#include "cases/stack_cookie_cases.h"

#include <string.h>

#include "module.h"

static DWORD runSmash(unsigned bytes) {
    wchar_t program[MAX_PATH], commandLine[MAX_PATH + 16];
    binPath(program, MAX_PATH, L"stack_smash.exe");
    wsprintfW(commandLine, L"\"%s\" %u", program, bytes);
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 0xFFFFFFFF;
    DWORD exitCode = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

// What a debugger of stack_smash.exe sees: whether its start-up's breakpoint
// came (the loader raises it just before the program's own code runs), each
// other exception with its first parameter, and the exit code.
typedef struct DebuggedRun {
    int started;        // the process was created
    int startBreakpoint;
    int exceptions;
    DWORD exception;    // the first
    ULONG_PTR parameter;
    DWORD exitCode;
    int ended;          // its end was seen within the ceiling
} DebuggedRun;

static void runSmashUnderADebugger(unsigned bytes, DebuggedRun* run) {
    wchar_t program[MAX_PATH], commandLine[MAX_PATH + 16];
    binPath(program, MAX_PATH, L"stack_smash.exe");
    wsprintfW(commandLine, L"\"%s\" %u", program, bytes);
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(run, 0, sizeof *run);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(program, commandLine, NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL, &startup, &process)) {
        return;
    }
    run->started = 1;
    while (!run->ended) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 30000)) {  // a ceiling only: the program ends at once
            TerminateProcess(process.hProcess, 1);
            break;
        }
        DWORD answer = DBG_CONTINUE;
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile != NULL) {
            CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile != NULL) {
            CloseHandle(event.u.LoadDll.hFile);
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            const EXCEPTION_RECORD* record = &event.u.Exception.ExceptionRecord;
            if (record->ExceptionCode == EXCEPTION_BREAKPOINT && !run->startBreakpoint) {
                run->startBreakpoint = 1;
            } else {
                if (run->exceptions++ == 0) {
                    run->exception = record->ExceptionCode;
                    run->parameter = record->NumberParameters > 0 ? record->ExceptionInformation[0] : ~(ULONG_PTR)0;
                }
                answer = DBG_EXCEPTION_NOT_HANDLED;
            }
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            run->exitCode = event.u.ExitProcess.dwExitCode;
            run->ended = 1;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// The cookie check ends the process by the fail-fast instruction: a debugger
// of the host (Windows' crash reporting too) is told the fail-fast's status
// with the cookie check's code.
static void runSmashedFrameUnderADebugger(void) {
    static const char kName[] = "FailsFastWhereThePlatformCanAndEndsQuietlyElsewhere";
    DebuggedRun run;
    runSmashUnderADebugger(24, &run);
    if (run.started && run.ended && !run.startBreakpoint) {
        char reason[160];
        wsprintfA(reason, "this Wine cannot start a process under a debugger: it ended (exit 0x%x) before the start-up breakpoint",
                  (unsigned)run.exitCode);
        skipCase("SmashedFrameUnderADebugger", kName, reason);
        return;
    }
    Verdict v = {0};
    if (expect(&v, run.started, "not started under a debugger: error %u", GetLastError()) &&
        expect(&v, run.ended, "no end seen in 30 s")) {
        expect(&v, run.exitCode == OSVARDI_STACK_BUFFER_OVERRUN, "exit code 0x%x", (unsigned)run.exitCode);
        expect(&v, run.exceptions >= 1 && run.exception == OSVARDI_STACK_BUFFER_OVERRUN &&
                       run.parameter == FAST_FAIL_STACK_COOKIE_CHECK_FAILURE,
               "%d exceptions seen, the first 0x%x with 0x%x", run.exceptions, (unsigned)run.exception,
               (unsigned)run.parameter);
    }
    finishCase("SmashedFrameUnderADebugger", kName, &v);
}

// The cookie the load configuration names, read from the loaded image (as bytes:
// the linker promises no alignment of the tables).
static uint64_t loadedCookie(HMODULE module) {
    const uint8_t* base = (const uint8_t*)module;
    LONG headers;
    memcpy(&headers, base + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof headers);
    IMAGE_DATA_DIRECTORY entry;
    memcpy(&entry, base + headers + offsetof(IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory) +
                       IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG * sizeof entry,
           sizeof entry);
    if (entry.VirtualAddress == 0) return 0;
    uint64_t address, cookie;
    memcpy(&address, base + entry.VirtualAddress + offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, SecurityCookie), sizeof address);
    memcpy(&cookie, (const void*)(uintptr_t)address, sizeof cookie);
    return cookie;
}

void runStackCookieCases(void) {
    for (size_t i = 0; i < sizeof kOverruns / sizeof kOverruns[0]; ++i) {
        Verdict v = {0};
        char name[32];
        wsprintfA(name, "Overrun%u", kOverruns[i].bytes);
        const DWORD exitCode = runSmash(kOverruns[i].bytes);
        expect(&v, exitCode == kOverruns[i].exitCode, "exit code 0x%x, expected 0x%x", exitCode, kOverruns[i].exitCode);
        finishCase("SmashedFrame", name, &v);
    }
    runSmashedFrameUnderADebugger();
    Verdict v = {0};
    Exports m;
    if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
        const uint64_t cookie = loadedCookie(m.handle);
        expect(&v, cookie != 0 && cookie != 0x00002B992DDFA232ull, "the loaded cookie is the file's (0x%x)", (unsigned)cookie);
    }
    unloadModule(&m);
    finishCase("StackCookie", "IsRandomizedWhenTheModuleLoads", &v);
}
