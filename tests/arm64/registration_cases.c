// The export table and the registration handshake: sizes, versions, records
// placed against an unusable page, every byte of the answer.
#include "cases/registration_cases.h"

#include <string.h>

#include "module.h"

// An export looked up by name: the plain names only, no decorated or internal one.
typedef struct ExportCase {
    const char* name;
    // 1 when the lookup must succeed, 0 when it must fail.
    int present;
} ExportCase;

// The names that must be absent include a stdcall-style suffix, a leading underscore and the text
// export without its A or W.
static const ExportCase kExportCases[] = {
    {"PlugInInitialize", 1},    {"PlugInTerminate", 1},     {"PlugInStartActive", 1},  {"PlugInStopActive", 1},
    {"PlugInStartPassive", 1},  {"PlugInStopPassive", 1},   {"PlugInShowCredits", 1},  {"PlugInGetLastError", 1},
    {"PlugInGetErrorMsg", 1},   {"PlugInGetErrorTextA", 1}, {"PlugInGetErrorTextW", 1}, {"DllMain", 0},
    {"PlugInInitialize@8", 0},  {"_PlugInInitialize", 0},   {"PlugInGetErrorText", 0},
};

void runExportCases(void) {
    Exports m;
    // The result is not used: with an export missing the handle is still set, and the case for
    // that name reports it.
    loadModule(&m, NULL);
    for (size_t i = 0; i < sizeof kExportCases / sizeof kExportCases[0]; ++i) {
        const ExportCase* c = &kExportCases[i];
        Verdict v = {0};
        if (expect(&v, m.handle != NULL, "the module did not load (error %u)", GetLastError())) {
            const int found = GetProcAddress(m.handle, c->name) != NULL;
            expect(&v, found == c->present, c->present ? "not exported" : "exported, but must not be");
        }
        finishCase("Exports", c->name, &v);
    }
    unloadModule(&m);
}

// Fills a record before the call, so that a byte the module leaves alone differs from one it sets
// to zero.
static const uint8_t kSentinel = 0xA5;
// {5769A241-F571-11D3-B8F1-0080C8EE66C6} as the record carries it, spelt out here on purpose.
static const uint8_t kClassId[16] = {0x41, 0xA2, 0x69, 0x57, 0x71, 0xF5, 0xD3, 0x11,
                                     0xB8, 0xF1, 0x00, 0x80, 0xC8, 0xEE, 0x66, 0xC6};

// The whole record is filled first and the two input fields are set over it; in the other order
// the fill would wipe them out.
static void sentinelRecord(PlugInInfo* info, uint32_t recordSize, uint32_t version) {
    memset(info, kSentinel, sizeof *info);
    info->recordSize = recordSize;
    info->interfaceVersion = version;
}

// The record as it must read after a call with this outcome: bytes 4-43
// answered on success, only the version written back on a version refusal.
static void expectedAfter(PlugInInfo* expected, const PlugInInfo* given, int32_t result, int32_t code) {
    *expected = *given;
    // Success and the version refusal, code 2, both leave the module's own version in the record,
    // whatever the host put there.
    if (result == 1 || code == 2) expected->interfaceVersion = PlugInInterfaceVersion;
    // For any other refusal the record must come back as it was given, apart from the version
    // under code 2.
    if (result != 1) return;
    expected->moduleValue1 = 0xFFFFFFFFu;
    expected->moduleValue2 = 0;
    expected->moduleValue3 = 2;
    expected->moduleValue4 = 0;
    expected->moduleValue5 = 2;
    memcpy(expected->classId, kClassId, sizeof kClassId);
}

// Compares all 56 bytes, so a write outside the answered fields is noticed too, and stops at the
// first difference, whose offset goes into the message.
static void expectBytes(Verdict* v, const PlugInInfo* actual, const PlugInInfo* expected) {
    const uint8_t* a = (const uint8_t*)actual;
    const uint8_t* e = (const uint8_t*)expected;
    for (int i = 0; i < 56; ++i) {
        if (!expect(v, a[i] == e[i], "record byte %d is 0x%x, expected 0x%x", i, a[i], e[i])) return;
    }
}

static void runSizeAndVersionCases(void) {
    for (size_t i = 0; i < sizeof kSizeAndVersionCases / sizeof kSizeAndVersionCases[0]; ++i) {
        const SizeAndVersionCase* c = &kSizeAndVersionCases[i];
        char name[64];
        // Both numbers appear in hexadecimal: a size of 56 reads Size00000038.
        wsprintfA(name, "Size%08XVersion%08X", c->recordSize, c->version);
        Verdict v = {0};
        Exports m;
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
            PlugInInfo info, given, expected;
            sentinelRecord(&info, c->recordSize, c->version);
            // The call writes into info itself, so the copy must be taken before it.
            given = info;
            const int32_t result = m.initialize(harnessWindow(), &info);
            const int32_t code = m.getLastError();
            expect(&v, result == c->result, "result %d, expected %d", result, c->result);
            expect(&v, code == c->code, "error code %d, expected %d", code, c->code);
            // The expected record follows from the table's result and code, not from those just
            // returned, so a wrong outcome cannot bring its own expectation along.
            expectedAfter(&expected, &given, c->result, c->code);
            expectBytes(&v, &info, &expected);
        }
        unloadModule(&m);
        finishCase("RecordCheck", name, &v);
    }
}

static size_t pageSize(void) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

// Two read-write pages side by side, for a record to lie across their border.
static uint8_t* twoPages(size_t page) {
    return (uint8_t*)VirtualAlloc(NULL, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// Two pages; the record ends onFirstPage bytes into the first page's end.
static void runMemoryCases(void) {
    const size_t page = pageSize();
    for (size_t i = 0; i < sizeof kMemoryCases / sizeof kMemoryCases[0]; ++i) {
        const MemoryCase* c = &kMemoryCases[i];
        Verdict v = {0};
        Exports m;
        uint8_t* pages = twoPages(page);
        if (expect(&v, pages != NULL, "no pages") && expect(&v, loadModule(&m, NULL), "the module did not load")) {
            uint8_t* record = pages + page - c->onFirstPage;
            PlugInInfo given;
            DWORD old = 0;
            sentinelRecord(&given, 56, PlugInInterfaceVersion);
            memcpy(record, &given, 56);
            if (c->onFirstPage < 56) VirtualProtect(pages + page, page, c->secondPage, &old);
            if (c->firstPage != PAGE_READWRITE) VirtualProtect(pages, 2 * page, c->firstPage, &old);
            const int32_t result = m.initialize(harnessWindow(), (PlugInInfo*)record);
            expect(&v, result == 0, "result %d, expected 0", result);
            expect(&v, m.getLastError() == 4, "error code %d, expected 4", m.getLastError());
            if (c->firstPage == PAGE_READWRITE || c->firstPage == PAGE_READONLY) {
                expect(&v, equalBytes(record, &given, c->onFirstPage), "the readable part was written");
            }
            if (c->secondPage & PAGE_GUARD) {
                MEMORY_BASIC_INFORMATION second;
                VirtualQuery(pages + page, &second, sizeof second);
                expect(&v, second.Protect & PAGE_GUARD, "the guard page was used up");
            }
        }
        unloadModule(&m);
        if (pages != NULL) VirtualFree(pages, 0, MEM_RELEASE);
        finishCase("RecordMemory", c->name, &v);
    }
}

// A record wholly on a page that also holds code: accepted and answered
// where it may be written, refused untouched where it may only be read.
static void runExecutablePageCases(void) {
    const size_t page = pageSize();
    for (size_t i = 0; i < sizeof kExecutablePageCases / sizeof kExecutablePageCases[0]; ++i) {
        const ExecutablePageCase* c = &kExecutablePageCases[i];
        Verdict v = {0};
        Exports m;
        uint8_t* pages = twoPages(page);
        if (expect(&v, pages != NULL, "no pages") && expect(&v, loadModule(&m, NULL), "the module did not load")) {
            PlugInInfo* record = (PlugInInfo*)(void*)(pages + page - sizeof(PlugInInfo));
            PlugInInfo given, after, expected;
            DWORD old = 0;
            sentinelRecord(&given, 56, PlugInInterfaceVersion);
            memcpy(record, &given, sizeof given);
            expect(&v, VirtualProtect(pages, page, c->protection, &old), "the page was not protected 0x%x", c->protection);
            const int32_t result = m.initialize(harnessWindow(), record);
            const int32_t code = m.getLastError();
            expect(&v, result == c->result, "result %d, expected %d", result, c->result);
            expect(&v, code == c->code, "error code %d, expected %d", code, c->code);
            memcpy(&after, record, sizeof after);
            expectedAfter(&expected, &given, c->result, c->code);
            expectBytes(&v, &after, &expected);
        }
        unloadModule(&m);
        if (pages != NULL) VirtualFree(pages, 0, MEM_RELEASE);
        finishCase("ExecutablePage", c->name, &v);
    }
}

void runRegistrationCases(void) {
    runSizeAndVersionCases();
    runMemoryCases();
    runExecutablePageCases();
}
