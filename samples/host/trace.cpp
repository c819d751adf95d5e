/*
 * Runs this program again as a child under the Windows debugging interface and prints the module's
 * trace lines among the child's own output. runTraced switches the trace on through the
 * environment, starts the child with copies of the standard handles, and then serves debug events
 * until the child exits, whose exit code it returns. The child stands still during each event, so
 * its strings can be read before it is let go on.
 */
#include "trace.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "output.h"
#include "owners.h"

namespace host {
namespace {

constexpr char kTracePrefix[] = "Osvardi: ";
constexpr SIZE_T kLongestLine = 4096;  // a longer debug string is cut there

// The text of one OUTPUT_DEBUG_STRING_EVENT, read from the child's memory as UTF-8.
std::string debugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& output) {
    const SIZE_T unit = output.fUnicode ? sizeof(wchar_t) : 1;
    // The length counts characters, not bytes, so it is capped first and then multiplied by the
    // character size.
    const SIZE_T units = output.nDebugStringLength < kLongestLine ? output.nDebugStringLength : kLongestLine;
    std::string bytes(units * unit, '\0');
    SIZE_T read = 0;
    if (units == 0 || !ReadProcessMemory(process, output.lpDebugStringData, &bytes[0], bytes.size(), &read)) return {};
    // Drops half a wide character at the end: 7 bytes read with a unit of 2 leave 6.
    bytes.resize(read - read % unit);
    if (output.fUnicode) {
        const auto* text = reinterpret_cast<const wchar_t*>(bytes.data());
        return utf8(text, static_cast<int>(wcsnlen(text, bytes.size() / unit)));
    }
    return utf8FromAnsi(bytes.data(), static_cast<int>(strnlen(bytes.data(), bytes.size())));
}

void printTraceLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Other code in the child may write debug strings too; only lines with the prefix are printed.
    // The size less 1 leaves out the literal's terminating zero.
    if (text.compare(0, sizeof kTracePrefix - 1, kTracePrefix) == 0) say(text);
}

// An inheritable copy of one of our standard handles, for the child.
UniqueHandle inheritableCopy(DWORD which) {
    HANDLE copy = nullptr;
    HANDLE original = GetStdHandle(which);
    // Without a usable original the owner stays empty, and the child gets a null handle for that
    // stream.
    if (original == nullptr || original == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    return UniqueHandle(copy);
}

// One argument as CreateProcess's parsing reads it back.
std::string quoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote. There each is doubled and one more escapes
        // the quote, so a\"b is written with three backslashes before the quote. Before any other
        // character they stay as they are.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

}  // namespace

std::string untracedCommandLine(int argc, char** argv) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string commandLine = quoteArgument(path);
    for (int i = 1; i < argc; ++i) {
        // Leaving --trace out makes the child run the mode itself instead of starting a traced
        // child of its own.
        if (std::string(argv[i]) != "--trace") commandLine += " " + quoteArgument(argv[i]);
    }
    return commandLine;
}

int runTraced(std::string commandLine) {
    // Must come before CreateProcess, because the child takes over this process's environment as
    // it is then.
    SetEnvironmentVariableA("OSVARDI_TRACE", "1");  // the module reads it once, at load
    fflush(stdout);
    // The child writes into our standard handles, so its lines and ours land in
    // one stream in the order they are written.
    UniqueHandle input = inheritableCopy(STD_INPUT_HANDLE);
    UniqueHandle output = inheritableCopy(STD_OUTPUT_HANDLE);
    UniqueHandle error = inheritableCopy(STD_ERROR_HANDLE);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();
    PROCESS_INFORMATION created = {};
    // Handle inheritance must be on for the three copies to reach the child. The debug flag covers
    // the child alone, so companions it launches run undebugged.
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &startup, &created)) {
        fprintf(stderr, "error: cannot start the traced session (Windows error %lu)\n", GetLastError());
        return 1;
    }
    UniqueHandle process(created.hProcess);
    UniqueHandle thread(created.hThread);
    input.reset();  // the child holds its own copies now
    output.reset();
    error.reset();

    // Stays 1 unless the exit event supplies the child's own code.
    DWORD exitCode = 1;
    bool loaderBreakpointSeen = false;
    for (bool running = true; running;) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, INFINITE)) {
            fprintf(stderr, "error: lost the traced session (Windows error %lu)\n", GetLastError());
            TerminateProcess(process.get(), 1);
            return 1;
        }
        DWORD continueStatus = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The file handles that come with these events are the debugger's to close; left open,
            // they would pile up with every DLL loaded.
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            printTraceLine(debugString(process.get(), event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The system breaks into a new debuggee once; every other exception
            // is the child's own, for its own handlers.
            if (!loaderBreakpointSeen && event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                loaderBreakpointSeen = true;
            } else {
                continueStatus = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            exitCode = event.u.ExitProcess.dwExitCode;
            running = false;
            break;
        default:
            break;
        }
        // The child stays suspended until this call, and that includes its exit event: the wait
        // below would not end without it.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    }
    WaitForSingleObject(process.get(), INFINITE);
    return static_cast<int>(exitCode);
}

}  // namespace host
