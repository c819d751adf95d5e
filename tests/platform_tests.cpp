// The platform layer's path and formatting helpers on their own, for what the
// module cannot be loaded from here (network shares) and for their limits.
#include <climits>
#include <string>

#include "platform/format.h"
#include "platform/module_context.h"
#include "platform/module_file.h"
#include "platform/trace.h"
#include "test_support.h"

namespace {

struct StemCase {
    const wchar_t* path;
    size_t capacity;
    const wchar_t* stem;
};

class FileStem : public ::testing::TestWithParam<StemCase> {};

// The stem's room holds "#" before the call: with no room at all it stays so.
TEST_P(FileStem, IsTheNameWithoutItsExtension) {
    wchar_t stem[MAX_PATH] = L"#";
    platform::fileStem(GetParam().path, stem, GetParam().capacity);
    EXPECT_STREQ(stem, GetParam().stem);
}

// A name that begins its path, with a high surrogate in the unit before the
// path: that unit is no part of the name, and is never looked at.
const wchar_t kNameAfterAHighSurrogate[] = L"\xD83CSolo.dll";

INSTANTIATE_TEST_SUITE_P(Names, FileStem,
                         ::testing::Values(StemCase{L"C:\\host\\Osvardi.dll", MAX_PATH, L"Osvardi"},
                                           StemCase{L"C:\\host\\Plugin.v2.dll", MAX_PATH, L"Plugin.v2"},
                                           StemCase{L"C:\\a.b\\NoExtension", MAX_PATH, L"NoExtension"},
                                           StemCase{L"\\\\server\\share\\Media Tools.plugin", MAX_PATH, L"Media Tools"},
                                           StemCase{L"C:Solo.dll", MAX_PATH, L"Solo"},
                                           StemCase{L"C:\\x\\\u8868\u8868.dll", MAX_PATH, L"\u8868\u8868"},
                                           StemCase{L"C:\\Abcdef.dll", 4, L"Abc"},
                                           // U+1F3AC as a surrogate pair: never cut in two
                                           StemCase{L"C:\\ab\xD83C\xDFAC.dll", 4, L"ab"},
                                           StemCase{L"C:\\\xD83C\xDFAC.dll", 2, L""},
                                           // a lone high surrogate that ends the name: nothing is cut
                                           StemCase{L"C:\\ab\xD83C.dll", MAX_PATH, L"ab\xD83C"},
                                           // room for the zero alone, and for nothing
                                           StemCase{L"C:\\Abcdef.dll", 1, L""},
                                           StemCase{kNameAfterAHighSurrogate + 1, 1, L""},
                                           StemCase{L"C:\\Abcdef.dll", 0, L"#"},
                                           // a name that is all extension, and a name alone
                                           StemCase{L"C:\\host\\.dll", MAX_PATH, L""},
                                           StemCase{L"Solo.dll", MAX_PATH, L"Solo"}));

// The directory that a start launches from, for the module path the platform
// reports: only the directory counts, and it is either fully qualified and
// exactly the reported UTF-16 text, or refused.
struct DirectoryCase {
    const char* name;
    const wchar_t* modulePath;
    DWORD error;
    const wchar_t* directory;
};

class ModuleDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ModuleDirectory, IsTheExactFullyQualifiedDirectoryOrNothing) {
    const DirectoryCase& c = GetParam();
    wchar_t directory[MAX_PATH];
    wmemset(directory, L'#', MAX_PATH);
    EXPECT_EQ(platform::directoryOf(c.modulePath, directory), c.error);
    EXPECT_STREQ(directory, c.directory);
}

// Directories of 259 units (the most that fit, with the zero, in MAX_PATH) and of 260.
const std::wstring kDirectoryOf259 = L"C:\\" + std::wstring(255, L'd') + L"\\";
const std::wstring kDirectoryOf259Wide = L"C:\\" + std::wstring(255, L'\u6587') + L"\\";  // 769 bytes in 936
const std::wstring kModuleIn259 = kDirectoryOf259 + L"m.dll";
const std::wstring kModuleIn259Wide = kDirectoryOf259Wide + L"m.dll";
const std::wstring kModuleIn260 = L"C:\\" + std::wstring(256, L'd') + L"\\m.dll";

INSTANTIATE_TEST_SUITE_P(
    Paths, ModuleDirectory,
    ::testing::Values(
        DirectoryCase{"DriveLetter", L"C:\\Program Files\\Host\\Osvardi.dll", 0, L"C:\\Program Files\\Host\\"},
        DirectoryCase{"DriveRoot", L"C:\\Osvardi.dll", 0, L"C:\\"},
        DirectoryCase{"NetworkShare", L"\\\\server\\share\\plugins\\Osvardi.dll", 0, L"\\\\server\\share\\plugins\\"},
        DirectoryCase{"ShareRoot", L"\\\\server\\share\\Osvardi.dll", 0, L"\\\\server\\share\\"},
        // What Wine reports for a module on a share: relative, so refused.
        DirectoryCase{"ShareWithoutLeadingSeparators", L"UNC\\server\\share\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        // The \\?\ and \\.\ forms the platform may report; their "?" and "." are no names.
        DirectoryCase{"Verbatim", L"\\\\?\\C:\\host\\Osvardi.dll", 0, L"\\\\?\\C:\\host\\"},
        DirectoryCase{"VerbatimShare", L"\\\\?\\UNC\\server\\share\\Osvardi.dll", 0, L"\\\\?\\UNC\\server\\share\\"},
        DirectoryCase{"Device", L"\\\\.\\C:\\host\\Osvardi.dll", 0, L"\\\\.\\C:\\host\\"},
        // The process creation drops a dot that ends a name, so such a path
        // would name another directory; a space that ends a name inside a path stays.
        DirectoryCase{"NameEndingInADot", L"C:\\host\\dots.\\m.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"InnerNameEndingInADot", L"C:\\mid.\\x\\m.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"NameOfOnlyDots", L"C:\\a\\...\\m.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"VerbatimNameEndingInADot", L"\\\\?\\C:\\dots.\\m.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"VerbatimShareEndingInADot", L"\\\\?\\UNC\\server\\share.\\m.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"DeviceNameEndingInADot", L"\\\\.\\C:\\dots.\\m.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"NameEndingInASpace", L"C:\\space \\m.dll", 0, L"C:\\space \\"},
        DirectoryCase{"FileNameEndingInADot", L"C:\\host\\m.dll.", 0, L"C:\\host\\"},
        DirectoryCase{"ServerWithoutShare", L"\\\\server\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"EmptyServer", L"\\\\\\share\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"RootRelative", L"\\host\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"DriveRelative", L"C:host\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"Relative", L"host\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"NameOnly", L"Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        // Relative paths that look like a share or a drive in one place: two
        // names after one separator, a separator after one letter or after two.
        DirectoryCase{"RootRelativeOfTwoNames", L"\\host\\plugins\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"RelativeAfterAOneLetterName", L"h\\server\\share\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        DirectoryCase{"RelativeAfterATwoLetterName", L"ab\\host\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        // Either separator; a dot inside a name does not end it.
        DirectoryCase{"ForwardSlashes", L"C:/host/Osvardi.dll", 0, L"C:/host/"},
        DirectoryCase{"DotInsideAName", L"C:\\v1.2\\Osvardi.dll", 0, L"C:\\v1.2\\"},
        // A drive is a letter, in either case, at both ends of the alphabet.
        DirectoryCase{"FirstDriveLetterInLowerCase", L"a:\\host\\Osvardi.dll", 0, L"a:\\host\\"},
        DirectoryCase{"LastDriveLetter", L"Z:\\host\\Osvardi.dll", 0, L"Z:\\host\\"},
        DirectoryCase{"LastDriveLetterInLowerCase", L"z:\\host\\Osvardi.dll", 0, L"z:\\host\\"},
        DirectoryCase{"DigitBeforeTheColon", L"1:\\host\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        // The shortest server name that ends in a dot: at index 3.
        DirectoryCase{"ServerNameEndingInADot", L"\\\\a.\\share\\Osvardi.dll", ERROR_BAD_PATHNAME, L""},
        // No code page between the path and the launch: names that no 8-bit
        // code page of the system writes stay as they are, and look-alikes of
        // separators and dots are no separators and no dots.
        DirectoryCase{"Cyrillic", L"C:\\\u041f\u0430\u043f\u043a\u0430\\m.dll", 0, L"C:\\\u041f\u0430\u043f\u043a\u0430\\"},
        DirectoryCase{"FullwidthBackslash", L"C:\\a\uff3cb\\m.dll", 0, L"C:\\a\uff3cb\\"},
        DirectoryCase{"DivisionSlash", L"C:\\a\u2215b\\m.dll", 0, L"C:\\a\u2215b\\"},
        DirectoryCase{"FullwidthDots", L"C:\\Up\\\uff0e\uff0e\\m.dll", 0, L"C:\\Up\\\uff0e\uff0e\\"},
        DirectoryCase{"TrailByteLikeABackslash", L"C:\\\u8868\\\u8868.dll", 0, L"C:\\\u8868\\"},
        DirectoryCase{"SurrogatePair", L"C:\\\xD83C\xDFAC\\m.dll", 0, L"C:\\\xD83C\xDFAC\\"},
        DirectoryCase{"NameOutsideEveryCodePage", L"C:\\host\\\u6a21\u5757.dll", 0, L"C:\\host\\"},
        DirectoryCase{"LongestThatFits", kModuleIn259.c_str(), 0, kDirectoryOf259.c_str()},
        DirectoryCase{"LongestThatFitsOutsideTheCodePages", kModuleIn259Wide.c_str(), 0, kDirectoryOf259Wide.c_str()},
        DirectoryCase{"TooLong", kModuleIn260.c_str(), ERROR_FILENAME_EXCED_RANGE, L""}),
    [](const auto& info) { return std::string(info.param.name); });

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

// A UTF-16 text in the trace: each character the ANSI code page writes
// exactly, "?" for the others, never a best-fit look-alike.
TEST(FormatText, WritesAUtf16TextInTheAnsiCodePage) {
    ASSERT_EQ(GetACP(), 1252u);
    EXPECT_EQ(format(64, "\"%ls\"", L"D:\\Caf\u00e9\\"), "\"D:\\Caf\xe9\\\"");
    EXPECT_EQ(format(64, "%ls", L"D:\\\u041f\u0430\\"), "D:\\??\\");
    EXPECT_EQ(format(64, "%ls|%ls", L"a\uff3cb", L"\uff0e\uff0e"), "a?b|??") << "no backslash, no dots";
    EXPECT_EQ(format(64, "%ls", L"\xD83C\xDFAC!"), "??!") << "no half of a surrogate pair alone";
    EXPECT_EQ(format(4, "%ls", L"abcdef"), "cut:abc");
    EXPECT_EQ(format(64, "%lx"), "cut:");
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

namespace {

// The trace of a module attached with its switch on, caught as it is written.
class TraceLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::attachModule(state_, GetModuleHandleA(nullptr), application_));
        state_.tracing = true;
    }
    void TearDown() override { platform::detachModule(state_); }
    platform::Application application_;
    platform::ModuleState state_;
};

// At most 511 bytes, "Osvardi: " included; a failure's code is cut like any text.
TEST_F(TraceLine, IsCutAtItsLimit) {
    testing_support::DebugOutput output;
    const std::string prefix = "Osvardi: ";
    const std::string fits(511 - prefix.size(), 'a');
    platform::trace("%s", fits.c_str());
    platform::trace("%s", (fits + "b").c_str());
    const std::string shorter = fits.substr(10);
    platform::traceFailure(ERROR_ACCESS_DENIED, "%s", shorter.c_str());
    EXPECT_EQ(output.lines(), (std::vector<std::string>{prefix + fits, prefix + fits, prefix + shorter + ": error 5 "}));
}

}  // namespace
