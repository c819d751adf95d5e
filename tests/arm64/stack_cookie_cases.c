// The stack cookie at work on ARM64: a frame smashed in an image built as the
// module is built ends its process with STATUS_STACK_BUFFER_OVERRUN, and the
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
    Verdict v = {0};
    Exports m;
    if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
        const uint64_t cookie = loadedCookie(m.handle);
        expect(&v, cookie != 0 && cookie != 0x00002B992DDFA232ull, "the loaded cookie is the file's (0x%x)", (unsigned)cookie);
    }
    unloadModule(&m);
    finishCase("StackCookie", "IsRandomizedWhenTheModuleLoads", &v);
}
