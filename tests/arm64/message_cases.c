// Message texts through the exports: which string each code selects, and the
// A and W copies by capacity.
#include "cases/message_cases.h"

#include <string.h>

#include "module.h"

// The module's own text of a string as the loader picks it for this thread; its length.
static int stored(HMODULE module, unsigned int id, const wchar_t** text) {
    *text = NULL;
    // With a size of 0, LoadStringW stores a pointer to the resource itself instead of copying.
    // The text has no terminating zero of its own, so callers must go by the length, and it is
    // gone once the module is unloaded. A missing string gives 0.
    return LoadStringW(module, id, (LPWSTR)(void*)text, 0);
}

// Compares each code's text with the string the module itself stores under the expected id, so the
// outcome does not depend on which language the loader picks.
static void runSelectionCases(void) {
    for (size_t i = 0; i < sizeof kSelectionCases / sizeof kSelectionCases[0]; ++i) {
        const SelectionCase* c = &kSelectionCases[i];
        char name[32];
        // Code 2 is reported as Code00000002.
        wsprintfA(name, "Code%08X", c->code);
        Verdict v = {0};
        Exports m;
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
            const wchar_t* wanted = NULL;
            const wchar_t* never = NULL;
            const int wantedLength = stored(m.handle, c->id, &wanted);
            // This string must not be the one chosen for any code in the table; its text is
            // fetched for the check further down.
            const int neverLength = stored(m.handle, 0xF058, &never);
            wchar_t text[128];
            const int32_t length = m.getErrorTextW(c->code, text, 128);
            expect(&v, wantedLength > 0, "no string 0x%x", c->id);
            expect(&v, m.getErrorMsg(c->code) == 1, "PlugInGetErrorMsg did not return 1");
            // The lengths are compared first, so equalBytes reads only what both texts hold. It
            // counts bytes, hence two for each UTF-16 unit.
            expect(&v, length == wantedLength && equalBytes(text, wanted, 2 * (size_t)length),
                   "the text is not string 0x%x (%d units, expected %d)", c->id, length, wantedLength);
            // Equal lengths alone prove nothing, so the bytes decide. With different lengths the
            // stored text is not read at all.
            expect(&v, length != neverLength || !equalBytes(text, never, 2 * (size_t)length), "0xF058 was selected");
        }
        unloadModule(&m);
        finishCase("Selection", name, &v);
    }
}

// One call of a text export: the buffer starts full of '#'.
typedef struct CopyCase {
    const char* name;
    // 1 calls the W export and counts UTF-16 units; 0 calls the A export and counts bytes.
    int wide;
    uint32_t code;
    // 1 passes NULL in place of the buffer, while capacity is still passed as given.
    int nullBuffer;
    int32_t capacity;
    // The whole length when there is no buffer or no positive capacity, otherwise the units copied
    // without the zero: of 5 units, capacity 3 returns 2 and capacity 6 returns 5.
    int32_t returned;
    int32_t copied;  // units copied before the terminating zero; -1: nothing written
} CopyCase;

// Under code page 1252: code 0 is 5 UTF-16 units; code 2 is "????PlugIn?????" in 15 bytes.
static const CopyCase kCopyCases[] = {
    {"WideNullBuffer", 1, 0, 1, 16, 5, -1},     {"WideCapacityZero", 1, 0, 0, 0, 5, -1},
    {"WideCapacityNegative", 1, 0, 0, -1, 5, -1}, {"WideCapacityThree", 1, 0, 0, 3, 2, 2},
    {"WideCapacityOne", 1, 0, 0, 1, 0, 0},      {"WideWhole", 1, 0, 0, 16, 5, 5},
    {"WideExactFit", 1, 0, 0, 6, 5, 5},         {"NarrowNullBuffer", 0, 2, 1, 0, 15, -1},
    {"NarrowCapacityZero", 0, 2, 0, 0, 15, -1}, {"NarrowCapacityEight", 0, 2, 0, 8, 7, 7},
    {"NarrowOneShort", 0, 2, 0, 15, 14, 14},    {"NarrowWhole", 0, 2, 0, 16, 15, 15},
};

static void runCopyCases(void) {
    for (size_t i = 0; i < sizeof kCopyCases / sizeof kCopyCases[0]; ++i) {
        const CopyCase* c = &kCopyCases[i];
        Verdict v = {0};
        Exports m;
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
            wchar_t wide[32], wholeWide[32];
            char narrow[32], wholeNarrow[32];
            int32_t returned;
            // The fill makes an untouched unit tell itself apart from a written zero.
            for (int u = 0; u < 32; ++u) wide[u] = L'#';
            memset(narrow, '#', sizeof narrow);
            // The whole texts come from the same exports with ample room and serve as the
            // reference for the shortened copies.
            m.getErrorTextW(c->code, wholeWide, 32);
            m.getErrorTextA(c->code, wholeNarrow, 32);
            if (c->wide) {
                returned = m.getErrorTextW(c->code, c->nullBuffer ? NULL : wide, c->capacity);
            } else {
                returned = m.getErrorTextA(c->code, c->nullBuffer ? NULL : narrow, c->capacity);
            }
            expect(&v, returned == c->returned, "returned %d, expected %d", returned, c->returned);
            if (c->copied < 0) {
                // Looking at the first element is enough to catch a copy or a lone terminating
                // zero. In the null-buffer cases the call never gets this buffer, so the check
                // holds by itself.
                expect(&v, c->wide ? wide[0] == L'#' : narrow[0] == '#', "wrote into the buffer");
            } else if (c->wide) {
                // For WideCapacityThree, copied is 2: units 0 and 1 match the whole text, unit 2
                // is zero and unit 3 is still '#'.
                expect(&v, equalBytes(wide, wholeWide, 2 * (size_t)c->copied), "the copy is not the text's start");
                expect(&v, wide[c->copied] == 0, "no terminating zero after %d units", c->copied);
                expect(&v, wide[c->copied + 1] == L'#', "wrote past the terminating zero");
            } else {
                expect(&v, equalBytes(narrow, wholeNarrow, (size_t)c->copied), "the copy is not the text's start");
                expect(&v, narrow[c->copied] == 0, "no terminating zero after %d bytes", c->copied);
                // The largest count in the table is 15, so this reads index 16 at most, well
                // inside the 32 bytes.
                expect(&v, narrow[c->copied + 1] == '#', "wrote past the terminating zero");
            }
        }
        unloadModule(&m);
        finishCase("TextCopy", c->name, &v);
    }
}

// The texts themselves, on an English thread (code page 1252).
static void runTextCases(void) {
    Verdict v = {0};
    Exports m;
    if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
        char narrow[32];
        wchar_t wide[32];
        // Checked before the texts: as the first failure is the one reported, a wrong code page
        // shows up as such and not as a wrong text.
        expect(&v, GetACP() == 1252, "runs under an English locale (code page %u)", GetACP());
        m.getErrorTextA(2, narrow, 32);
        // Characters that code page 1252 lacks come out as question marks: 4, then the 6 letters,
        // then 5 make the 15 bytes the copy cases count on.
        expect(&v, lstrcmpA(narrow, "????PlugIn?????") == 0, "code 2 in code page 1252 reads \"%s\"", narrow);
        m.getErrorTextW(4, wide, 32);
        // Either Chinese row is accepted, since the loader's choice between them is not what this
        // case checks.
        expect(&v, equalWide(wide, L"非法的参数。") || equalWide(wide, L"非法的參數。"),
               "code 4 is not the Chinese text (%d units)", lstrlenW(wide));
    }
    unloadModule(&m);
    finishCase("Texts", "EnglishThreadGetsTheChineseRowsInItsCodePage", &v);
}

void runMessageCases(void) {
    runSelectionCases();
    runCopyCases();
    runTextCases();
}
