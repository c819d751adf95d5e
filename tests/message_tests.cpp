// Message look-up through the exports: which text each code selects, the A and
// W copies, and that no look-up touches the error code.
#include <string>

#include "cases/message_cases.h"
#include "test_support.h"

namespace {

using testing_support::hexDigits;
using testing_support::ModuleTest;

// Compares the text that the exports copy out with the string resource read straight from the
// loaded module, so the selection checks hold in whichever language the loader picks. The fixture
// supplies both readings, and a parameterized suite runs them over a table of codes and string
// ids. The remaining tests fix the stored error code, the languages an English thread sees and the
// capacity rules of both copies.
class Messages : public ModuleTest {
protected:
    // The module's own text of a string, as the platform's loader picks it for this thread.
    std::wstring stored(UINT id) const {
        const wchar_t* text = nullptr;
        // With a buffer length of 0, LoadStringW stores a pointer to the resource itself in text
        // and returns its length in characters. The resource need not end in a null, so the string
        // is built from pointer and length.
        int length = LoadStringW(loaded_->handle(), id, reinterpret_cast<LPWSTR>(&text), 0);
        return length > 0 ? std::wstring(text, length) : std::wstring();
    }
    std::wstring textW(uint32_t code) const {
        wchar_t buffer[128];
        int length = module().getErrorTextW(code, buffer, 128);
        return std::wstring(buffer, length);
    }
};

class Selection : public Messages, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, CodeSelectsItsString) {
    const SelectionCase& c = GetParam();
    // Without this, a missing string and an empty copy would compare equal below and pass.
    ASSERT_FALSE(stored(c.id).empty());
    EXPECT_EQ(module().getErrorMsg(c.code), 1);
    EXPECT_EQ(textW(c.code), stored(c.id));
    EXPECT_NE(textW(c.code), stored(0xF058)) << "nothing selects 0xF058";
}

INSTANTIATE_TEST_SUITE_P(Codes, Selection,
                         ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) {
                             // Test names within a suite must be unique, so a code may appear only
                             // once in the table.
                             return "Code" + hexDigits(info.param.code, 8, true);
                         });

TEST_F(Messages, LookUpsLeaveTheErrorCodeAlone) {
    // The failed call leaves error code 4. The look-ups then use 2 and 0, so one that stored its
    // own code would change the final reading.
    ASSERT_EQ(module().initialize(nullptr, nullptr), 0);
    EXPECT_EQ(module().getErrorMsg(2), 1);
    char narrow[64];
    wchar_t wide[64];
    module().getErrorTextA(0, narrow, 64);
    module().getErrorTextW(0, wide, 64);
    EXPECT_EQ(module().getLastError(), 4);
}

TEST_F(Messages, EnglishThreadGetsAChineseRowAndTheEnglishDisplayName) {
    ASSERT_EQ(GetACP(), 1252u) << "runs under an English locale";
    const std::wstring text = textW(4);
    EXPECT_TRUE(text == L"非法的参数。" || text == L"非法的參數。") << "got " << text.size() << " characters";
    EXPECT_EQ(stored(0x7005), L"Sevrane");
}

TEST_F(Messages, WideCopyByCapacity) {
    const std::wstring full = textW(0);
    ASSERT_EQ(full.size(), 5u);
    wchar_t buffer[16];
    wmemset(buffer, L'#', 16);
    EXPECT_EQ(module().getErrorTextW(0, nullptr, 16), 5);
    EXPECT_EQ(module().getErrorTextW(0, buffer, 0), 5);
    EXPECT_EQ(buffer[0], L'#') << "capacity 0 writes nothing";
    // Capacity counts the terminator: 3 gives two characters and a null, and the fill in buffer[3]
    // must survive.
    EXPECT_EQ(module().getErrorTextW(0, buffer, 3), 2);
    EXPECT_EQ(std::wstring(buffer, 3), full.substr(0, 2) + L'\0');
    EXPECT_EQ(buffer[3], L'#');
    EXPECT_EQ(module().getErrorTextW(0, buffer, 1), 0);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(module().getErrorTextW(0, buffer, 16), 5);
    EXPECT_EQ(std::wstring(buffer), full);
}

TEST_F(Messages, NarrowCopyIsInTheAnsiCodePage) {
    ASSERT_EQ(GetACP(), 1252u);
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    // "不支持的PlugIn接口版本。": Chinese characters have no form in code page 1252.
    EXPECT_EQ(module().getErrorTextA(2, nullptr, 0), 15);
    EXPECT_EQ(module().getErrorTextA(2, buffer, 0), 15);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(module().getErrorTextA(2, buffer, -1), 15);
    EXPECT_EQ(buffer[0], '#') << "a negative capacity writes nothing";
    EXPECT_EQ(module().getErrorTextA(2, buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0') << "capacity 1 holds the zero alone";
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(module().getErrorTextA(2, buffer, 8), 7);
    EXPECT_STREQ(buffer, "????Plu");
    EXPECT_EQ(module().getErrorTextA(2, buffer, 16), 15);
    EXPECT_STREQ(buffer, "????PlugIn?????");
}

}  // namespace
