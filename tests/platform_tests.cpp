// The platform layer's path and formatting helpers on their own, for what the
// module cannot be loaded from here (network shares) and for their limits.
#include <climits>
#include <string>

#include "platform/ansi_path.h"
#include "platform/format.h"
#include "platform/module_context.h"
#include "platform/module_file.h"
#include "platform/trace.h"
#include "test_support.h"

namespace {

// Drives the path, formatting, context and trace helpers directly, with small inputs whose exact
// output is spelt out. A path case splits a module path into drive and directory and composes a
// sibling file name from the same parts, so the second step rests on the first. Several tests fill
// the output with '#' first, so that a byte the helper left alone, or a terminator it failed to
// write, shows up. The context and trace tests share an attached module state, which has to be
// attached before use and detached at the end.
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
    // An ASSERT, since the composition below reads the same location and would mean nothing after
    // a failed split.
    ASSERT_TRUE(platform::splitLocation(c.modulePath, 1252, location));
    EXPECT_STREQ(location.drive, c.drive);
    EXPECT_STREQ(location.directory, c.directory);
    char path[MAX_PATH];
    // Only drive and directory carry over: the module's own file name is dropped by the split and
    // the companion's name and extension take its place.
    ASSERT_TRUE(platform::composePath(path, sizeof path, location, "Qorvsrv", "dll", 1252));
    EXPECT_STREQ(path, c.companion);
}

// The rows cover where a directory ends. "C:Osvardi.dll" has a drive but an empty directory, and
// composing must not add a separator there: "C:\Qorvsrv.dll" would name the root instead of the
// drive's current directory. In "C:\a.b\Osvardi" the only dot belongs to the directory, so it must
// not be taken for the start of an extension. Forward slashes split like backslashes and are kept
// as they came.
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

// The directory here lacks the closing separator that a split leaves on it, and exactly one is put
// in: "\host" and "Qorvclt.dll" join as "\host\Qorvclt.dll".
TEST(ComposePath, AddsAMissingSeparator) {
    platform::PathLocation location = {"C:", "\\host"};
    char path[MAX_PATH];
    ASSERT_TRUE(platform::composePath(path, sizeof path, location, "Qorvclt", "dll", 1252));
    EXPECT_STREQ(path, "C:\\host\\Qorvclt.dll");
}

TEST(ComposePath, RefusesWhatDoesNotFit) {
    platform::PathLocation location = {"C:", {}};
    // The directory is 1 + 244 + 1 = 246 characters. With the terminator, the 259 of the whole
    // path fill MAX_PATH, 260, to the last byte, so this is the longest path that can succeed.
    std::string directory = "\\" + std::string(244, 'd') + "\\";  // 2 + 246 + 11 = 259 characters
    strcpy(location.directory, directory.c_str());
    char path[MAX_PATH];
    ASSERT_TRUE(platform::composePath(path, sizeof path, location, "Qorvsrv", "dll", 1252));
    EXPECT_EQ(strlen(path), 259u);
    // Two more characters make the path 261 long. The addition ends in a backslash itself, so the
    // excess does not depend on a separator being inserted.
    strcat(location.directory, "x\\");
    // Wipes the accepted path of the first call, terminator included. The empty string expected
    // below can then only come from the refusing call writing a terminator at the start.
    memset(path, '#', sizeof path);
    EXPECT_FALSE(platform::composePath(path, sizeof path, location, "Qorvsrv", "dll", 1252));
    EXPECT_STREQ(path, "") << "a path that does not fit is never half written";
}

TEST(SplitLocation, RefusesADirectoryLongerThanItsPart) {
    // The directory part is 1 + 300 + 1 = 302 characters. The split has to report that it does not
    // fit its field rather than hand back a shortened directory, which would name another place.
    std::string path = "C:\\" + std::string(300, 'd') + "\\m.dll";
    platform::PathLocation location;
    EXPECT_FALSE(platform::splitLocation(path.c_str(), 1252, location));
}

// The split walks the code page it is given, whatever the process's ANSI one:
// in 932, 95 5C is one character; in 1252, 5C is a separator.
TEST(SplitLocation, WalksTheGivenCodePage) {
    platform::PathLocation location;
    // The literal is broken after \x5c because a hex escape takes every hex digit that follows,
    // and the "b" of "b.dll" is one. In 932 the last separator is the one after the drive, so the
    // file name begins at "a" and the directory is a lone backslash.
    ASSERT_TRUE(platform::splitLocation("D:\\a\x95\x5c" "b.dll", 932, location));
    EXPECT_STREQ(location.directory, "\\");
    // The same bytes again: in 1252 the 5C stands alone as the last separator, so "a" and the 95
    // move from the file name into the directory.
    ASSERT_TRUE(platform::splitLocation("D:\\a\x95\x5c" "b.dll", 1252, location));
    EXPECT_STREQ(location.directory, "\\a\x95\x5c");
}

// The capacity counts wide characters with the terminator, so 4 leaves room for three: "Abcdef"
// becomes "Abc".
struct StemCase {
    const wchar_t* path;
    size_t capacity;
    const wchar_t* stem;
};

class FileStem : public ::testing::TestWithParam<StemCase> {};

TEST_P(FileStem, IsTheNameWithoutItsExtension) {
    wchar_t stem[MAX_PATH];
    // The capacity given may be smaller than the buffer, which lets the short rows test
    // truncation. No row passes more than MAX_PATH, the buffer's real size.
    platform::fileStem(GetParam().path, stem, GetParam().capacity);
    EXPECT_STREQ(stem, GetParam().stem);
}

// The stem runs from the last separator, or the drive's colon, to the last dot after it:
// "Plugin.v2.dll" keeps "Plugin.v2", and the dot in "C:\a.b\NoExtension" does not count. U+8868 is
// 95 5C in code page 932, so this row would break if the path were searched as bytes. In the last
// row three units would fit, but the third is the first half of a pair, so the stem stops at "ab".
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

// The directory that a start launches from, for the module path the platform
// reports, in a given code page: only the directory counts, and it is either
// fully qualified and exact, or refused.
struct DirectoryCase {
    const char* name;
    const wchar_t* modulePath;
    UINT codePage;
    DWORD error;
    const char* directory;  // in that code page's bytes
};

class AnsiDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(AnsiDirectory, IsTheExactFullyQualifiedDirectoryOrNothing) {
    const DirectoryCase& c = GetParam();
    char directory[MAX_PATH];
    // Without the fill, a refusal that leaves the buffer alone could pass by chance. With it, the
    // refused rows demand that an empty string is really written.
    memset(directory, '#', sizeof directory);
    // The result is a Win32 error code, 0 for success, and is returned rather than left in the
    // thread's last error.
    EXPECT_EQ(platform::directoryIn(c.modulePath, c.codePage, directory), c.error);
    EXPECT_STREQ(directory, c.directory);
}

// The table below keeps only c_str() pointers into these two strings, so they need static storage
// to outlive every test. This one is too long in any code page: 3 + 260 + 1 = 264 characters with
// the closing separator.
const std::wstring kDirectoryOf260 = L"C:\\" + std::wstring(260, L'd') + L"\\m.dll";
// Only 134 UTF-16 units with the closing separator, well below MAX_PATH, but each of the 130
// characters takes two bytes in 936. The limit therefore has to be applied to the converted bytes,
// not to the wide path.
const std::wstring kDirectoryOf130Chinese = L"C:\\" + std::wstring(130, L'\u6587') + L"\\m.dll";  // 263 bytes in 936

// Relative forms are refused here although the split above accepts them, because a start must not
// depend on the current directory. A file name that the code page cannot express does no harm,
// while the same characters in the directory refuse it. U+FF1A is a full-width colon that best-fit
// conversion may turn into ':', so a converted path could name something else; the row expects an
// error instead of the substitute.
INSTANTIATE_TEST_SUITE_P(
    Paths, AnsiDirectory,
    ::testing::Values(
        DirectoryCase{"DriveLetter", L"C:\\Program Files\\Host\\Osvardi.dll", 1252, 0, "C:\\Program Files\\Host\\"},
        DirectoryCase{"NetworkShare", L"\\\\server\\share\\plugins\\Osvardi.dll", 1252, 0,
                      "\\\\server\\share\\plugins\\"},
        DirectoryCase{"ShareRoot", L"\\\\server\\share\\Osvardi.dll", 1252, 0, "\\\\server\\share\\"},
        // What Wine reports for a module on a share: relative, so refused.
        DirectoryCase{"ShareWithoutLeadingSeparators", L"UNC\\server\\share\\Osvardi.dll", 1252, ERROR_BAD_PATHNAME,
                      ""},
        // The \\?\ and \\.\ forms the platform may report; their "?" and "." are no names.
        DirectoryCase{"Verbatim", L"\\\\?\\C:\\host\\Osvardi.dll", 1252, 0, "\\\\?\\C:\\host\\"},
        DirectoryCase{"Device", L"\\\\.\\C:\\host\\Osvardi.dll", 1252, 0, "\\\\.\\C:\\host\\"},
        // The process creation drops a dot that ends a name, so such a path
        // would name another directory; a space that ends a name inside a path stays.
        DirectoryCase{"NameEndingInADot", L"C:\\host\\dots.\\m.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"InnerNameEndingInADot", L"C:\\mid.\\x\\m.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"NameOfOnlyDots", L"C:\\a\\...\\m.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"VerbatimNameEndingInADot", L"\\\\?\\C:\\dots.\\m.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"VerbatimShareEndingInADot", L"\\\\?\\UNC\\server\\share.\\m.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"DeviceNameEndingInADot", L"\\\\.\\C:\\dots.\\m.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"NameEndingInASpace", L"C:\\space \\m.dll", 1252, 0, "C:\\space \\"},
        DirectoryCase{"FileNameEndingInADot", L"C:\\host\\m.dll.", 1252, 0, "C:\\host\\"},
        DirectoryCase{"ServerWithoutShare", L"\\\\server\\Osvardi.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"EmptyServer", L"\\\\\\share\\Osvardi.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"RootRelative", L"\\host\\Osvardi.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"DriveRelative", L"C:host\\Osvardi.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"Relative", L"host\\Osvardi.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"NameOnly", L"Osvardi.dll", 1252, ERROR_BAD_PATHNAME, ""},
        DirectoryCase{"NameOutsideTheCodePage", L"C:\\host\\\u6a21\u5757.dll", 1252, 0, "C:\\host\\"},
        DirectoryCase{"DirectoryOutsideTheCodePage", L"C:\\\u6a21\u5757\\m.dll", 1252, ERROR_NO_UNICODE_TRANSLATION,
                      ""},
        DirectoryCase{"BestFitColon", L"C:\\a\uff1ab\\m.dll", 1252, ERROR_NO_UNICODE_TRANSLATION, ""},
        DirectoryCase{"DoubleByte", L"C:\\\u5a92\u4f53\\m.dll", 936, 0, "C:\\\xc3\xbd\xcc\xe5\\"},
        DirectoryCase{"Utf8", L"C:\\Caf\u00e9\\\u6a21\\m.dll", CP_UTF8, 0, "C:\\Caf\xc3\xa9\\\xe6\xa8\xa1\\"},
        DirectoryCase{"Utf8LoneSurrogate", L"C:\\a\xd800\\m.dll", CP_UTF8, ERROR_NO_UNICODE_TRANSLATION, ""},
        // Asked for no best-fit, Wine refuses UTF-7 with ERROR_INVALID_PARAMETER
        // (Windows documents ERROR_INVALID_FLAGS); UTF-7 writes a backslash as "+AFw-".
        DirectoryCase{"Utf7", L"C:\\host\\m.dll", CP_UTF7, 0, "C:+AFw-host+AFw-"},
        DirectoryCase{"TooLong", kDirectoryOf260.c_str(), 1252, ERROR_FILENAME_EXCED_RANGE, ""},
        DirectoryCase{"TooLongInItsCodePage", kDirectoryOf130Chinese.c_str(), 936, ERROR_FILENAME_EXCED_RANGE, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The code pages whose conversion takes no flags and no used-default flag:
// asked for either, WideCharToMultiByte fails (ERROR_INVALID_FLAGS or
// ERROR_INVALID_PARAMETER) on Windows, so only the round trip can decide.
TEST(ExactConversion, TakesNoFlagsWhereTheCodePageRefusesThem) {
    const UINT withoutFlags[] = {42,    50220, 50221, 50222, 50225, 50227, 50229, 52936, 54936, 57002, 57003,
                                 57004, 57005, 57006, 57007, 57008, 57009, 57010, 57011, 65000, 65001};
    for (UINT codePage : withoutFlags) {
        // The answer has three parts: the flags for WideCharToMultiByte, whether its used-default
        // argument may be passed, and the flags for MultiByteToWideChar on the way back.
        const platform::ExactConversion how = platform::exactConversionFor(codePage);
        EXPECT_EQ(how.toCodePage, 0u) << codePage;
        EXPECT_FALSE(how.reportsDefault) << codePage;
        EXPECT_EQ(how.back, 0u) << codePage;
    }
    // Here both directions can be strict: no look-alike is substituted going out, a replaced
    // character is reported, and invalid bytes coming back are an error.
    for (UINT codePage : {437u, 850u, 874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1258u, 20932u, 28591u}) {
        const platform::ExactConversion how = platform::exactConversionFor(codePage);
        EXPECT_EQ(how.toCodePage, static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) << codePage;
        EXPECT_TRUE(how.reportsDefault) << codePage;
        EXPECT_EQ(how.back, static_cast<DWORD>(MB_ERR_INVALID_CHARS)) << codePage;
    }
}

// Turns a variadic call into the va_list that formatText takes, and folds its two results into one
// string: "cut:" in front means it returned false. Thus format(6, "%x", 0x12345678u) gives
// "cut:12345". The capacity is handed on unchecked, so it must not exceed the 64 bytes of out.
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
    // Hexadecimal is lower case without padding: 0 is a single digit, not eight. The %u value
    // would read as -1 if it were taken as signed.
    EXPECT_EQ(format(64, "%x %x %u", 0u, 0xFFFFFFFFu, 4294967295u), "0 ffffffff 4294967295");
    EXPECT_EQ(format(64, "Error Code is %d!", -1), "Error Code is -1!");
    // INT_MIN is the awkward one: its magnitude, 2147483648, does not fit an int, so negating it
    // as an int before writing the digits would overflow.
    EXPECT_EQ(format(64, "%d %d", INT_MIN, INT_MAX), "-2147483648 2147483647");
    EXPECT_EQ(format(64, "100%%"), "100%");
}

// Each directive at 0, at its largest and, for %d, at its smallest: the longest
// numbers the module can be handed by a host.
TEST(FormatText, WritesEveryDirectiveAtItsExtremes) {
    // A %p argument is as wide as the build's pointers, so the largest one has 16 digits in a
    // 64-bit build and 8 in a 32-bit one.
    const bool wide = sizeof(void*) == 8;
    // Each row formats its text while the array is being built, and the loop below only compares.
    // The last row mixes 32-bit and pointer-sized arguments: reading one with the wrong width
    // would spoil those after it.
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
    // An empty list is enough because the pattern has no directive, so no argument is fetched.
    va_list none{};
    // The capacity is 5 in a buffer of 8: four letters and the terminator fill out[0] to out[4],
    // and the three bytes after them serve as a fence.
    EXPECT_FALSE(platform::formatText(out, 5, "abcdefg", none));
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], '#');
    EXPECT_EQ(format(6, "%x", 0x12345678u), "cut:12345");
    // A directive that formatText does not know counts as a failure and writes nothing, though
    // there is plenty of room.
    EXPECT_EQ(format(64, "%q"), "cut:");
}

TEST(FixedString, ReportsWhetherTheTextFits) {
    platform::FixedString<16> dotted;
    EXPECT_TRUE(dotted.format("%u.%u.%u.%u", 255u, 255u, 255u, 255u));
    EXPECT_STREQ(dotted.c_str(), "255.255.255.255");
    // What does not fit is still kept as a terminated prefix: three characters here, the fourth
    // place being the terminator.
    platform::FixedString<4> small;
    EXPECT_FALSE(small.format("%s", "toolong"));
    EXPECT_STREQ(small.c_str(), "too");
}

}  // namespace

namespace {

TEST(ModuleContext, IsPerThreadAndRestoresThePreviousOne) {
    platform::Application application;
    platform::ModuleState outer;
    // GetModuleHandleA(nullptr) is the test program itself, which is why the name expected below
    // is that of the executable.
    ASSERT_TRUE(platform::attachModule(outer, GetModuleHandleA(nullptr), application));
    EXPECT_STREQ(application.name(), L"platform_tests");  // the file's name without its extension
    // A copy gives a second state at another address without a second attach. The contexts are
    // told apart by address alone, and only outer is detached at the end.
    platform::ModuleState inner = outer;

    EXPECT_EQ(platform::currentModuleState(), nullptr);
    {
        platform::ModuleContext first{outer};
        EXPECT_EQ(platform::currentModuleState(), &outer);
        {
            // Set right before the constructor, and read back before anything else runs, so that a
            // Win32 call inside it that disturbs the error code would show.
            SetLastError(1234);
            platform::ModuleContext second{inner};
            EXPECT_EQ(GetLastError(), 1234u) << "entering keeps the caller's error code";
            EXPECT_EQ(platform::currentModuleState(), &inner);
            // Starts out non-null so that the null expected below must have been stored by the
            // thread. The join comes before the read, so the two threads never touch the variable
            // at once.
            platform::ModuleState* elsewhere = &inner;
            std::thread([&] { elsewhere = platform::currentModuleState(); }).join();
            EXPECT_EQ(elsewhere, nullptr) << "other threads are not affected";
        }
        EXPECT_EQ(platform::currentModuleState(), &outer);
    }
    EXPECT_EQ(platform::currentModuleState(), nullptr);
    // Detached only after both contexts have ended, so no thread still has this state as its
    // current one.
    platform::detachModule(outer);
}

}  // namespace

namespace {

// The trace of a module attached with its switch on, caught as it is written.
class TraceLine : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(platform::attachModule(state_, GetModuleHandleA(nullptr), application_));
        state_.tracing = true;
    }
    void TearDown() override { platform::detachModule(state_); }
    platform::Application application_;
    platform::ModuleState state_;
};

// At most 511 bytes, "Osvardi: " included; a failure's code is cut like any text.
TEST_F(TraceLine, IsCutAtItsLimit) {
    // Created before the first trace call, as it has to be listening when the lines are written.
    testing_support::DebugOutput output;
    const std::string prefix = "Osvardi: ";
    // The prefix takes 9 of the 511 bytes, leaving 502 for the text, so the first line fits
    // exactly.
    const std::string fits(511 - prefix.size(), 'a');
    platform::trace("%s", fits.c_str());
    // One byte too many: the final "b" is dropped, and the line reads the same as the one before.
    platform::trace("%s", (fits + "b").c_str());
    // Ten bytes shorter, 492 of them: with the prefix that is 501, and ": error 5 " is ten
    // characters, which ends the line at 511. Whatever traceFailure adds after that space is cut
    // off.
    const std::string shorter = fits.substr(10);
    platform::traceFailure(ERROR_ACCESS_DENIED, "%s", shorter.c_str());
    EXPECT_EQ(output.lines(), (std::vector<std::string>{prefix + fits, prefix + fits, prefix + shorter + ": error 5 "}));
}

}  // namespace
