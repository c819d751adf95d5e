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
