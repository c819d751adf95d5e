// The stack cookie at work: a frame smashed in an image built as the module is
// built ends its process at once with STATUS_STACK_BUFFER_OVERRUN, and the
// loader gives the loaded module a cookie other than the one its file holds.
#include "cases/stack_cookie_cases.h"
#include "test_support.h"

namespace {

using testing_support::binDirectory;
using testing_support::modulePath;
using testing_support::runProgram;

// On Windows the fail-fast ends the process in the kernel, with no handler run.
// Wine 8 raises the same status as a non-continuable exception, which the
// program's handlers would see; it has none, so the exit code is the same.
class SmashedFrame : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(SmashedFrame, EndsTheProcessWithTheFailFastStatus) {
    const auto run = runProgram("\"" + binDirectory() + "stack_smash.exe\" " + std::to_string(GetParam().bytes));
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << std::hex << "exit code 0x" << run.exitCode << "\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(Overruns, SmashedFrame, ::testing::ValuesIn(kOverruns));

// The breakpoint a 32-bit program raises as it starts on a 64-bit system.
constexpr DWORD kWow64Breakpoint = 0x4000001F;

// What a debugger of a program sees: each exception but the start's
// breakpoint, with its first parameter, and the exit code.
struct DebuggedRun {
    std::vector<std::pair<DWORD, ULONG_PTR>> exceptions;
    DWORD exitCode = 0;
};

DebuggedRun runUnderADebugger(std::string commandLine) {
    DebuggedRun run;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "not started: " << GetLastError();
        return run;
    }
    for (bool ended = false; !ended;) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 30000)) {  // a ceiling only: the program ends at once
            ADD_FAILURE() << "no debug event in 30 s";
            TerminateProcess(process.hProcess, 1);
            break;
        }
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
            if (record.ExceptionCode == EXCEPTION_BREAKPOINT || record.ExceptionCode == kWow64Breakpoint) break;
            run.exceptions.emplace_back(record.ExceptionCode,
                                        record.NumberParameters > 0 ? record.ExceptionInformation[0] : ~ULONG_PTR{0});
            answer = DBG_EXCEPTION_NOT_HANDLED;
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = event.u.ExitProcess.dwExitCode;
            ended = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

// The cookie check ends the process by the fail-fast instruction where the
// processor has it: a debugger of the host (Windows' crash reporting too) is
// told the fail-fast's status with the cookie check's code. Where it has
// none, the process is ended with the same status and nothing is raised (the
// instruction would fault there, not fail fast).
TEST(SmashedFrameUnderADebugger, FailsFastWhereThePlatformCanAndEndsQuietlyElsewhere) {
    const std::string program = "\"" + binDirectory() + "stack_smash.exe\" 24";
    const DebuggedRun failFast = runUnderADebugger(program);
    EXPECT_EQ(failFast.exitCode, OSVARDI_STACK_BUFFER_OVERRUN) << std::hex << failFast.exitCode;
    ASSERT_FALSE(failFast.exceptions.empty());
    for (const auto& exception : failFast.exceptions) {
        EXPECT_EQ(exception.first, OSVARDI_STACK_BUFFER_OVERRUN) << std::hex << exception.first;
        EXPECT_EQ(exception.second, static_cast<ULONG_PTR>(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
    }

    const DebuggedRun withoutFailFast = runUnderADebugger(program + " no-fail-fast");
    EXPECT_EQ(withoutFailFast.exitCode, OSVARDI_STACK_BUFFER_OVERRUN) << std::hex << withoutFailFast.exitCode;
    EXPECT_TRUE(withoutFailFast.exceptions.empty()) << std::hex << "exception 0x" << withoutFailFast.exceptions[0].first;
}

// The cookie the load configuration names, read from the loaded image.
uintptr_t loadedCookie(HMODULE module) {
    auto base = reinterpret_cast<const uint8_t*>(module);
    auto headers = base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew;
    const IMAGE_DATA_DIRECTORY& entry =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(headers)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    if (entry.VirtualAddress == 0) return 0;
    auto config = reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY*>(base + entry.VirtualAddress);
    return *reinterpret_cast<const uintptr_t*>(config->SecurityCookie);
}

// Windows' loader replaces the file's default cookie in every image it loads
// with one; Wine 8 does so too.
TEST(StackCookie, IsRandomizedWhenTheModuleLoads) {
#ifdef _WIN64
    constexpr uintptr_t kFileCookie = 0x00002B992DDFA232ull;
#else
    constexpr uintptr_t kFileCookie = 0xBB40E64Eu;
#endif
    HMODULE module = LoadLibraryA(modulePath().c_str());
    ASSERT_NE(module, nullptr);
    const uintptr_t cookie = loadedCookie(module);
    FreeLibrary(module);
    EXPECT_NE(cookie, 0u);
    EXPECT_NE(cookie, kFileCookie);
}

}  // namespace
