// The platform layer's path and formatting helpers on their own, for what the
// module cannot be loaded from here (network shares) and for their limits.
#include <climits>
#include <string>

#include "platform/ansi_path.h"
#include "platform/format.h"
#include "platform/module_context.h"
#include "platform/module_file.h"
#include "test_support.h"

namespace {

struct PathCase {
    const char* name;
    const char* modulePath;
    const char* drive;
    const char* directory;
    const char* companion;
};

class CompanionPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CompanionPath, IsComposedInTheModulesDirectory) {
    const PathCase& c = GetParam();
    platform::PathLocation location;
    ASSERT_TRUE(platform::splitLocation(c.modulePath, location));
    EXPECT_STREQ(location.drive, c.drive);
    EXPECT_STREQ(location.directory, c.directory);
    char path[MAX_PATH];
    ASSERT_TRUE(platform::composePath(path, sizeof path, location, "Qorvsrv", "dll"));
    EXPECT_STREQ(path, c.companion);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CompanionPath,
    ::testing::Values(PathCase{"DriveLetter", "C:\\Program Files\\Host\\Osvardi.dll", "C:", "\\Program Files\\Host\\",
                               "C:\\Program Files\\Host\\Qorvsrv.dll"},
                      PathCase{"NetworkShare", "\\\\server\\share\\plugins\\Osvardi.dll", "", "\\\\server\\share\\plugins\\",
                               "\\\\server\\share\\plugins\\Qorvsrv.dll"},
                      PathCase{"ShareRoot", "\\\\server\\share\\Osvardi.dll", "", "\\\\server\\share\\",
                               "\\\\server\\share\\Qorvsrv.dll"},
                      PathCase{"ForwardSlashes", "C:/host/Osvardi.dll", "C:", "/host/", "C:/host/Qorvsrv.dll"},
                      PathCase{"DriveRelative", "C:Osvardi.dll", "C:", "", "C:Qorvsrv.dll"},
                      PathCase{"NameOnly", "Osvardi.dll", "", "", "Qorvsrv.dll"},
                      PathCase{"DottedDirectory", "C:\\a.b\\Osvardi", "C:", "\\a.b\\", "C:\\a.b\\Qorvsrv.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComposePath, AddsAMissingSeparator) {
    platform::PathLocation location = {"C:", "\\host"};
    char path[MAX_PATH];
    ASSERT_TRUE(platform::composePath(path, sizeof path, location, "Qorvclt", "dll"));
    EXPECT_STREQ(path, "C:\\host\\Qorvclt.dll");
}

TEST(ComposePath, RefusesWhatDoesNotFit) {
    platform::PathLocation location = {"C:", {}};
    std::string directory = "\\" + std::string(244, 'd') + "\\";  // 2 + 246 + 11 = 259 characters
    strcpy(location.directory, directory.c_str());
    char path[MAX_PATH];
    ASSERT_TRUE(platform::composePath(path, sizeof path, location, "Qorvsrv", "dll"));
    EXPECT_EQ(strlen(path), 259u);
    strcat(location.directory, "x\\");
    memset(path, '#', sizeof path);
    EXPECT_FALSE(platform::composePath(path, sizeof path, location, "Qorvsrv", "dll"));
    EXPECT_STREQ(path, "") << "a path that does not fit is never half written";
}

TEST(SplitLocation, RefusesADirectoryLongerThanItsPart) {
    std::string path = "C:\\" + std::string(300, 'd') + "\\m.dll";
    platform::PathLocation location;
    EXPECT_FALSE(platform::splitLocation(path.c_str(), location));
}

struct StemCase {
    const wchar_t* path;
    size_t capacity;
    const wchar_t* stem;
};

class FileStem : public ::testing::TestWithParam<StemCase> {};

TEST_P(FileStem, IsTheNameWithoutItsExtension) {
    wchar_t stem[MAX_PATH];
    platform::fileStem(GetParam().path, stem, GetParam().capacity);
    EXPECT_STREQ(stem, GetParam().stem);
}

INSTANTIATE_TEST_SUITE_P(Names, FileStem,
                         ::testing::Values(StemCase{L"C:\\host\\Osvardi.dll", MAX_PATH, L"Osvardi"},
                                           StemCase{L"C:\\host\\Plugin.v2.dll", MAX_PATH, L"Plugin.v2"},
                                           StemCase{L"C:\\a.b\\NoExtension", MAX_PATH, L"NoExtension"},
                                           StemCase{L"\\\\server\\share\\Media Tools.plugin", MAX_PATH, L"Media Tools"},
                                           StemCase{L"C:Solo.dll", MAX_PATH, L"Solo"},
                                           StemCase{L"C:\\x\\\u8868\u8868.dll", MAX_PATH, L"\u8868\u8868"},
                                           StemCase{L"C:\\Abcdef.dll", 4, L"Abc"},
                                           // U+1F3AC as a surrogate pair: never cut in two
                                           StemCase{L"C:\\ab\xD83C\xDFAC.dll", 4, L"ab"}));

std::string format(size_t capacity, const char* pattern, ...) {
    char out[64];
    va_list arguments;
    va_start(arguments, pattern);
    bool fits = platform::formatText(out, capacity, pattern, arguments);
    va_end(arguments);
    return (fits ? "" : "cut:") + std::string(out);
}

TEST(FormatText, WritesTheDirectivesTheModuleUses) {
    EXPECT_EQ(format(64, "\"%s\" %x %d %x", "C:\\a b\\Qorvsrv.dll", 0xE0010203u, 5000, 0x103A2u),
              "\"C:\\a b\\Qorvsrv.dll\" e0010203 5000 103a2");
    EXPECT_EQ(format(64, "%x %x %u", 0u, 0xFFFFFFFFu, 4294967295u), "0 ffffffff 4294967295");
    EXPECT_EQ(format(64, "Error Code is %d!", -1), "Error Code is -1!");
    EXPECT_EQ(format(64, "%d %d", INT_MIN, INT_MAX), "-2147483648 2147483647");
    EXPECT_EQ(format(64, "100%%"), "100%");
}

// Each directive at 0, at its largest and, for %d, at its smallest: the longest
// numbers the module can be handed by a host.
TEST(FormatText, WritesEveryDirectiveAtItsExtremes) {
    const bool wide = sizeof(void*) == 8;
    const struct {
        std::string written;
        const char* expected;
    } rows[] = {
        {format(64, "%u", 0u), "0"},
        {format(64, "%u", UINT32_MAX), "4294967295"},
        {format(64, "%d", 0), "0"},
        {format(64, "%d", INT_MAX), "2147483647"},
        {format(64, "%d", INT_MIN), "-2147483648"},
        {format(64, "%x", 0u), "0"},
        {format(64, "%x", UINT32_MAX), "ffffffff"},
        {format(64, "%p", static_cast<void*>(nullptr)), "0x0"},
        {format(64, "%p", reinterpret_cast<void*>(UINTPTR_MAX)), wide ? "0xffffffffffffffff" : "0xffffffff"},
        {format(64, "%u %d %x %p", UINT32_MAX, INT_MIN, UINT32_MAX, reinterpret_cast<void*>(UINTPTR_MAX)),
         wide ? "4294967295 -2147483648 ffffffff 0xffffffffffffffff" : "4294967295 -2147483648 ffffffff 0xffffffff"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.written, row.expected);
}

TEST(FormatText, NeverWritesPastItsCapacity) {
    char out[8];
    memset(out, '#', sizeof out);
    va_list none{};
    EXPECT_FALSE(platform::formatText(out, 5, "abcdefg", none));
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], '#');
    EXPECT_EQ(format(6, "%x", 0x12345678u), "cut:12345");
    EXPECT_EQ(format(64, "%q"), "cut:");
}

TEST(FixedString, ReportsWhetherTheTextFits) {
    platform::FixedString<16> dotted;
    EXPECT_TRUE(dotted.format("%u.%u.%u.%u", 255u, 255u, 255u, 255u));
    EXPECT_STREQ(dotted.c_str(), "255.255.255.255");
    platform::FixedString<4> small;
    EXPECT_FALSE(small.format("%s", "toolong"));
    EXPECT_STREQ(small.c_str(), "too");
}

}  // namespace

namespace {

TEST(ModuleContext, IsPerThreadAndRestoresThePreviousOne) {
    platform::Application application;
    platform::ModuleState outer;
    ASSERT_TRUE(platform::attachModule(outer, GetModuleHandleA(nullptr), application));
    EXPECT_STREQ(application.name(), L"platform_tests");  // the file's name without its extension
    platform::ModuleState inner = outer;

    EXPECT_EQ(platform::currentModuleState(), nullptr);
    {
        platform::ModuleContext first{outer};
        EXPECT_EQ(platform::currentModuleState(), &outer);
        {
            SetLastError(1234);
            platform::ModuleContext second{inner};
            EXPECT_EQ(GetLastError(), 1234u) << "entering keeps the caller's error code";
            EXPECT_EQ(platform::currentModuleState(), &inner);
            platform::ModuleState* elsewhere = &inner;
            std::thread([&] { elsewhere = platform::currentModuleState(); }).join();
            EXPECT_EQ(elsewhere, nullptr) << "other threads are not affected";
        }
        EXPECT_EQ(platform::currentModuleState(), &outer);
    }
    EXPECT_EQ(platform::currentModuleState(), nullptr);
    platform::detachModule(outer);
}

}  // namespace
