// A stack walk from a host callback that runs inside the module: a timer of the
// host fires inside the passive start's modal box, walks the stack and must
// come out through the module's frames into the host's own. On x86-64 that
// takes the module's unwind tables (.pdata/.xdata); on x86 the walk follows the
// frame-pointer chain, which the module's frames keep intact.
#include <atomic>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace testing_support;

std::vector<HMODULE> g_frameModules;  // the module of each frame, innermost first
std::atomic<bool> g_walked{false};

HMODULE moduleOf(void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<const char*>(address), &module);
    return module;
}

void CALLBACK walkStackFromTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    void* frames[62] = {};
    USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
    g_frameModules.clear();
    for (USHORT i = 0; i < count; ++i) g_frameModules.push_back(moduleOf(frames[i]));
    g_walked = true;
    PostMessageA(findOwnMessageBox(), WM_COMMAND, IDOK, 0);
}

class StackWalk : public ModuleTest {};

TEST_F(StackWalk, HostTimerInsideThePassiveBoxReachesTheHostBeyondTheModule) {
    // No companion beside the copy: the passive start fails and shows its box.
    const Exports& m = loadCopy("D:\\Unwind", "Osvardi.dll");
    // Closes the box should the timer never fire, so that the test fails instead of hanging.
    std::thread guard([] {
        for (int waited = 0; waited < 10000 && !g_walked; waited += 50) Sleep(50);
        if (!g_walked) PostMessageA(findOwnMessageBox(), WM_COMMAND, IDOK, 0);
    });
    ASSERT_NE(SetTimer(nullptr, 0, USER_TIMER_MINIMUM, walkStackFromTimer), 0u);
    PlugInStartInfo info = startInfo(127, 0, 0, 1, 1, 1);
    EXPECT_EQ(m.startPassive(&info), 1);
    guard.join();
    ASSERT_TRUE(g_walked) << "the timer did not fire inside the box";

    const HMODULE plugin = loaded_->handle();
    const HMODULE host = GetModuleHandleA(nullptr);
    size_t at = 0;
    while (at < g_frameModules.size() && g_frameModules[at] != plugin) ++at;
    ASSERT_LT(at, g_frameModules.size()) << "the walk stopped before the module's frames ("
                                         << g_frameModules.size() << " frames)";
    while (at < g_frameModules.size() && g_frameModules[at] == plugin) ++at;
    // Right beyond the module lies the host's frame that called the export. A walk
    // that misreads a module frame lands on stack data here instead (no module).
    ASSERT_LT(at, g_frameModules.size()) << "the walk ended inside the module";
    EXPECT_EQ(g_frameModules[at], host) << "frame " << at << " beyond the module is not the host's";
}

}  // namespace
