// Seeded random registrations against a model of the failure table. Each call
// places a record on pages of chosen kinds (also across two pages, at the end of
// an allocation, or at no memory at all), picks a host window, a declared size
// and a version around their thresholds, and checks the result, the error code,
// every record byte, every page's state, and that guard pages stay armed.
//
//   registration_fuzzer [--calls N] [--seed S] [--from I] [gtest flags]
// Call I depends only on (S, I), so "--seed S --from I --calls 1" repeats it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>

#include "foreign_windows.h"
#include "test_support.h"

namespace {

using testing_support::LoadedModule;

// Defaults for a run without options; main overwrites them before the test starts.
uint64_t g_calls = 20000;
uint64_t g_seed = 0x0511A4D1ull;
uint64_t g_from = 0;

// ---- random numbers: one stream per call, derived from the seed and the call index ----

class Random {
public:
    // Multiplying by an odd constant gives each call index its own starting state under one seed.
    // Call 0 starts from the bare seed. One number is drawn and dropped at once.
    Random(uint64_t seed, uint64_t call) : state_(seed ^ (call * 0x9E3779B97F4A7C15ull)) { next(); }
    // The splitmix64 step: the state advances by a fixed odd amount and the result is mixed from a
    // copy, so the state itself never depends on the mixing.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to bound - 1; the bound must not be 0, since it divides.
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
    // Draws 0 to 99, so chance(60) is true for 0 to 59. It uses up one number either way, which
    // keeps later draws of the call in step.
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

// ---- page kinds ----

enum class Kind { NoAccess, Guard, ReadOnly, ReadWrite, WriteCopy, Reserved, Free };
// Free is left out because it cannot be prepared in a page of ours, only found past the end.
// wholePlacement draws an index below 6 and kindPairs counts on six entries, so a new kind means
// changing both.
constexpr Kind kAllocatedKinds[] = {Kind::NoAccess, Kind::Guard,     Kind::ReadOnly,
                                    Kind::ReadWrite, Kind::WriteCopy, Kind::Reserved};

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::NoAccess: return "no-access";
    case Kind::Guard: return "guard";
    case Kind::ReadOnly: return "read-only";
    case Kind::ReadWrite: return "read-write";
    case Kind::WriteCopy: return "write-copy";
    case Kind::Reserved: return "reserved";
    case Kind::Free: return "free";
    }
    return "?";
}

// A guard page does not count as readable although its protection is read-write underneath: the
// first touch would raise an exception and disarm it.
bool readable(Kind kind) { return kind == Kind::ReadOnly || kind == Kind::ReadWrite || kind == Kind::WriteCopy; }
// A write-copy page takes writes by giving the process a private copy of the page.
bool writable(Kind kind) { return kind == Kind::ReadWrite || kind == Kind::WriteCopy; }

// ---- what the module must not do: touches of our pages, seen by a vectored handler ----

struct Touches {
    // Covers four granules, the free one behind the allocations too, so that running off the end
    // is also noticed. layOut sets it anew whenever the arena moves.
    uintptr_t begin = 0, end = 0;  // the arena
    bool duringCall = false;       // touches are faults of the module, fixed up and counted
    // Written by the handler between two plain statements of ours: volatile, so each read sees it.
    volatile int faults = 0;
    // This and the next two fields describe only the first fault of a call; later ones are just
    // counted.
    uintptr_t firstAddress = 0;
    bool firstWasWrite = false;
    bool firstWasGuard = false;
    volatile int guardHits = 0;    // guard exceptions outside the call: our own probe touches
};
Touches g_touches;

// Runs on each exception in the process and passes on whatever is not an access violation or guard
// hit inside the arena. During the module's call it records the fault and repairs the page;
// outside it, it only counts guard hits, which checkPiece provokes on purpose.
LONG CALLBACK watchTouches(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    const DWORD code = record->ExceptionCode;
    // The access type and the address are entries 0 and 1 of the exception's parameters, so a
    // record with fewer than two has neither.
    if ((code != EXCEPTION_ACCESS_VIOLATION && code != STATUS_GUARD_PAGE_VIOLATION) || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const uintptr_t address = record->ExceptionInformation[1];
    if (address < g_touches.begin || address >= g_touches.end) return EXCEPTION_CONTINUE_SEARCH;
    if (!g_touches.duringCall) {
        // Outside the call an access violation in the arena is a mistake of the test itself, so it
        // takes the normal course and ends the run.
        if (code != STATUS_GUARD_PAGE_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
        g_touches.guardHits = g_touches.guardHits + 1;
        return EXCEPTION_CONTINUE_EXECUTION;  // the system disarmed the guard; the read now succeeds
    }
    if (g_touches.faults == 0) {
        g_touches.firstAddress = address;
        // The platform gives 0 for a read, 1 for a write and 8 for an execute.
        g_touches.firstWasWrite = record->ExceptionInformation[0] == 1;
        g_touches.firstWasGuard = code == STATUS_GUARD_PAGE_VIOLATION;
    }
    g_touches.faults = g_touches.faults + 1;
    // A guard hit needs no repair: the system has already removed the guard, and the page
    // underneath is read-write, so the retried access succeeds.
    if (code == EXCEPTION_ACCESS_VIOLATION) {
        // Let the module go on, so that the fault is reported instead of crashing the run.
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        // Rounds down to the page start, which works because page sizes are powers of two: with
        // 4096-byte pages, 0x12345 becomes 0x12000.
        void* page = reinterpret_cast<void*>(address & ~static_cast<uintptr_t>(system.dwPageSize - 1));
        DWORD old;
        // The first attempt commits a page inside a reservation that exists. It fails in the free
        // granule, where the second reserves and commits in one go; releaseBeyond gives that
        // memory back after the call.
        if (!VirtualAlloc(page, system.dwPageSize, MEM_COMMIT, PAGE_READWRITE) &&
            !VirtualAlloc(page, system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        // The old protection is not used, but VirtualProtect fails without a place to store it.
        VirtualProtect(page, system.dwPageSize, PAGE_READWRITE, &old);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

// ---- the arena: [A: private][V: write-copy view][B: private][free] ----

class Arena {
public:
    // Failures are not reported here: a missing section leaves the shared view null, and a layout
    // that found no room leaves the first allocation null. ok() tests both.
    Arena() {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        granule_ = system.dwAllocationGranularity;
        // With no file handle the section is backed by the paging file. It is one granule long, so
        // a view of it fills exactly the middle slot of the arena.
        section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, granule_, nullptr);
        shared_ = static_cast<uint8_t*>(MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0, granule_));
        layOut();
    }
    // Places the three allocations in front of a free granule; again whenever
    // something else of the process has since taken that granule.
    void layOut() {
        release();
        for (int attempt = 0; attempt < 16 && a_ == nullptr; ++attempt) {
            // Reserving four granules finds a span that is free as a whole. It is released again
            // and its first three granules are taken one by one at fixed addresses. With 64 KiB
            // granules and a probe at 0x10000000, A lies there, V at 0x10010000, B at 0x10020000,
            // and 0x10030000 stays free.
            auto* probe = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4 * granule_, MEM_RESERVE, PAGE_NOACCESS));
            VirtualFree(probe, 0, MEM_RELEASE);
            a_ = static_cast<uint8_t*>(VirtualAlloc(probe, granule_, MEM_RESERVE, PAGE_NOACCESS));
            v_ = static_cast<uint8_t*>(MapViewOfFileEx(section_, FILE_MAP_COPY, 0, 0, granule_, probe + granule_));
            b_ = static_cast<uint8_t*>(VirtualAlloc(probe + 2 * granule_, granule_, MEM_RESERVE, PAGE_NOACCESS));
            // Another thread may take part of the span between the release and the new
            // reservations. Unless all three landed where asked, everything is given back and the
            // next attempt starts afresh, up to 16 times.
            if (a_ == probe && v_ == probe + granule_ && b_ == probe + 2 * granule_) break;
            release();
        }
        g_touches.begin = reinterpret_cast<uintptr_t>(a_);
        g_touches.end = reinterpret_cast<uintptr_t>(a_) + 4 * granule_;
    }
    // The null test comes first, since the address beyond is computed from allocations that a
    // failed layout has released.
    bool freeBeyond() const { return a_ != nullptr && stateOf(beyond()) == MEM_FREE; }
    ~Arena() {
        release();
        UnmapViewOfFile(shared_);
        CloseHandle(section_);
    }
    bool ok() const { return a_ != nullptr && shared_ != nullptr; }
    size_t pageSize() const { return page_; }

    // The placements use indexes up to 9, so a granule must hold at least ten pages; with 4 KiB
    // pages and 64 KiB granules it holds sixteen.
    uint8_t* aPage(size_t index) const { return a_ + index * page_; }
    uint8_t* aLast() const { return a_ + granule_ - page_; }
    uint8_t* vPage(size_t index) const { return v_ + index * page_; }
    uint8_t* vLast() const { return v_ + granule_ - page_; }
    uint8_t* bPage(size_t index) const { return b_ + index * page_; }
    uint8_t* bLast() const { return b_ + granule_ - page_; }
    uint8_t* beyond() const { return b_ + granule_; }  // free: no allocation

    bool inView(const uint8_t* page) const { return page >= v_ && page < v_ + granule_; }

    // Gives a page its kind with `bytes` at `offset`; write-copy pages are fresh copies of the section.
    bool prepare(uint8_t* page, Kind kind, size_t offset, const uint8_t* bytes, size_t length) {
        // Makes one page ready for a call and returns false when the platform refuses or the kind
        // does not fit the place. The offset and the length must stay within the page. Private
        // pages are made read-write, filled, and only then given their final protection, because
        // the fill would fault on a protected page.
        DWORD old;
        if (inView(page)) {
            // The view can only show write-copy pages; each other kind belongs in A or B.
            if (kind != Kind::WriteCopy) return false;
            // A fresh view every time: Wine reports a written copy page as write-copy still,
            // so its protection cannot tell whether an earlier call left a private copy.
            memcpy(shared_ + (page - v_) + offset, bytes, length);
            // The bytes went in through the shared view, so the new copy view shows them while its
            // page is still untouched. Writing them through the copy view would already have made
            // the page private. Remapping renews the whole view, which is fine because a placement
            // has at most one write-copy page.
            if (!remapView()) return false;
            return protectionOf(page) == PAGE_WRITECOPY;
        }
        // Nothing is prepared for a free page; it is only confirmed that the granule behind the
        // arena is still unallocated.
        if (kind == Kind::Free) return stateOf(page) == MEM_FREE;
        // The commit is needed because an earlier call may have left this page reserved only. The
        // protection is then reset as well, since the page may still be guarded or closed.
        if (!VirtualAlloc(page, page_, MEM_COMMIT, PAGE_READWRITE)) return false;
        if (!VirtualProtect(page, page_, PAGE_READWRITE, &old)) return false;
        // Overwrites what an earlier call left, so no old record bytes remain around the new ones.
        memset(page, 0x5A, page_);
        if (length != 0) memcpy(page + offset, bytes, length);  // a fence page has no bytes: memcpy takes no null
        switch (kind) {
        case Kind::NoAccess: return VirtualProtect(page, page_, PAGE_NOACCESS, &old) != 0;
        case Kind::Guard: return VirtualProtect(page, page_, PAGE_READWRITE | PAGE_GUARD, &old) != 0;
        case Kind::ReadOnly: return VirtualProtect(page, page_, PAGE_READONLY, &old) != 0;
        // Decommitting drops the contents but keeps the address range reserved, so the page has an
        // owner and no memory.
        case Kind::Reserved: return VirtualFree(page, page_, MEM_DECOMMIT) != 0;
        default: return true;
        }
    }

    // Frees what a fixed-up touch may have allocated past the end.
    void releaseBeyond() {
        // VirtualFree releases only from the start of an allocation; the fixed-up memory begins
        // here because this address is granule-aligned.
        if (stateOf(beyond()) != MEM_FREE) VirtualFree(beyond(), 0, MEM_RELEASE);
    }

    static DWORD protectionOf(const void* page) {
        MEMORY_BASIC_INFORMATION info = {};
        VirtualQuery(page, &info, sizeof info);
        // The protection is only defined for committed memory, so other states give 0, which is
        // none of the protection constants.
        return info.State == MEM_COMMIT ? info.Protect : 0;
    }
    static DWORD stateOf(const void* page) {
        MEMORY_BASIC_INFORMATION info = {};
        VirtualQuery(page, &info, sizeof info);
        return info.State;
    }

private:
    bool remapView() {
        UnmapViewOfFile(v_);
        // The view must return to the same address, because the record address and the
        // neighbouring pages were worked out from it.
        return MapViewOfFileEx(section_, FILE_MAP_COPY, 0, 0, granule_, v_) == v_;
    }
    // May be called on a partial or empty layout, as each pointer is tested and then cleared.
    // MEM_RELEASE demands a size of 0 and the allocation's own start.
    void release() {
        if (a_) VirtualFree(a_, 0, MEM_RELEASE);
        if (v_) UnmapViewOfFile(v_);
        if (b_) VirtualFree(b_, 0, MEM_RELEASE);
        a_ = v_ = b_ = nullptr;
    }

    size_t page_ = 0, granule_ = 0;
    HANDLE section_ = nullptr;
    uint8_t* shared_ = nullptr;  // a shared view of the section, to write what the copy view shows
    uint8_t* a_ = nullptr;
    uint8_t* v_ = nullptr;
    uint8_t* b_ = nullptr;
};

// ---- one call's inputs ----

struct Piece {
    uint8_t* page;  // null: no memory at all (null, low or wrapping addresses)
    Kind kind;
    size_t first;   // record bytes [first, last) lie on this page
    size_t last;
};

struct Placement {
    std::string name;
    uintptr_t address = 0;
    // Together the pieces cover record bytes 0 to 55 without a gap: the second begins where the
    // first ends.
    Piece pieces[2] = {};
    int pieceCount = 0;
    Piece guards[2] = {};  // neighbours that must stay untouched
    int guardCount = 0;
};

enum class WindowKind { None, Own, Destroyed, Foreign };
const char* nameOf(WindowKind kind) {
    switch (kind) {
    case WindowKind::None: return "0";
    case WindowKind::Own: return "own";
    case WindowKind::Destroyed: return "destroyed";
    case WindowKind::Foreign: return "foreign";
    }
    return "?";
}

// 56 is the smallest accepted size, with its neighbours beside it. The values from 0x80000000 up
// would turn negative in a signed comparison and be refused wrongly.
constexpr uint32_t kSizes[] = {0, 1, 55, 56, 57, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
constexpr uint32_t kVersions[] = {0, 1, 0x0001FFFF, 0x00020000, 0x00020001, 0x0002FFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

// Every ordered pair of different kinds, and each kind but write-copy running off the allocation's end.
struct KindPair {
    Kind first, second;
};
// Six kinds give 6 x 5 = 30 ordered pairs of different kinds, and five of them also run into free
// memory, which fills the 35 entries exactly.
std::array<KindPair, 35> kindPairs() {
    std::array<KindPair, 35> pairs{};
    size_t n = 0;
    for (Kind first : kAllocatedKinds) {
        for (Kind second : kAllocatedKinds) {
            if (first != second) pairs[n++] = {first, second};
        }
        // Write-copy pages lie only in the view, whose end touches B, so no free memory can follow
        // them.
        if (first != Kind::WriteCopy) pairs[n++] = {first, Kind::Free};
    }
    return pairs;
}
const std::array<KindPair, 35> kPairs = kindPairs();
// The split runs from 1 to 55 so that each of the two pages holds at least one of the 56 bytes.
constexpr uint32_t kSplitPlacements = 35 * 55;  // pair x bytes on the first page (1..55)

// The index holds the pair and the split in one number. Index 60 is pair 60 / 55 = 1, no-access
// then read-only, with 1 + 60 % 55 = 6 bytes on the first page.
Placement splitPlacement(const Arena& arena, uint32_t index) {
    const KindPair pair = kPairs[index / 55];
    const size_t onFirst = 1 + index % 55;
    uint8_t* first;
    uint8_t* second;
    // Write-copy memory exists only in the view, so its pairs straddle a border between
    // allocations: the view's last page and B's first, or, in the next branch, A's last page and
    // the view's first.
    if (pair.first == Kind::WriteCopy) {
        first = arena.vLast(), second = arena.bPage(0);
    } else if (pair.second == Kind::WriteCopy) {
        first = arena.aLast(), second = arena.vPage(0);
    } else if (pair.second == Kind::Free) {
        first = arena.bLast(), second = arena.beyond();
    } else {
        // Pairs of private pages sit side by side in the middle of B, within one allocation.
        first = arena.bPage(4), second = arena.bPage(5);
    }
    Placement placement;
    placement.name = std::string("split ") + nameOf(pair.first) + "|" + nameOf(pair.second) + " at " +
                     std::to_string(onFirst);
    // Counting back from the second page puts exactly that many bytes on the first one.
    placement.address = reinterpret_cast<uintptr_t>(second) - onFirst;
    placement.pieces[0] = {first, pair.first, 0, onFirst};
    placement.pieces[1] = {second, pair.second, onFirst, 56};
    placement.pieceCount = 2;
    return placement;
}

Placement wholePlacement(const Arena& arena, Random& random) {
    // Half of them on usable memory, so that answers are checked as often as refusals.
    const Kind kind = random.chance(50) ? (random.chance(50) ? Kind::ReadWrite : Kind::WriteCopy)
                                        : kAllocatedKinds[random.below(6)];
    const size_t room = arena.pageSize() - 56;
    const uint32_t where = random.below(4);
    // A quarter of the records start the page and a quarter end it; the rest fall anywhere
    // between, both ends included. With 4096-byte pages the last offset is 4040, and 4040 + 56
    // ends exactly at the page border.
    const size_t offset = where == 0 ? 0 : where == 1 ? room : random.below(static_cast<uint32_t>(room + 1));
    Placement placement;
    placement.name = std::string("page ") + nameOf(kind) + " +" + std::to_string(offset);
    uint8_t* page = kind == Kind::WriteCopy ? arena.vPage(8) : arena.aPage(8);
    placement.address = reinterpret_cast<uintptr_t>(page) + offset;
    placement.pieces[0] = {page, kind, 0, 56};
    placement.pieceCount = 1;
    if (kind != Kind::WriteCopy) {  // fenced: anything read or written beside the 56 bytes is caught
        // Equal first and last mark a page without record bytes: checkPiece looks at its state and
        // skips the byte comparison.
        placement.guards[0] = {arena.aPage(7), Kind::Guard, 0, 0};
        placement.guards[1] = {arena.aPage(9), Kind::NoAccess, 0, 0};
        placement.guardCount = 2;
    }
    return placement;
}

// The record's last byte is the last byte of B, so touching one byte more lands in the free
// granule, which the handler watches. Write-copy is missing from the kinds because B is private
// memory.
Placement allocationEndPlacement(const Arena& arena, Random& random) {
    static constexpr Kind kinds[] = {Kind::NoAccess, Kind::Guard, Kind::ReadOnly, Kind::ReadWrite, Kind::Reserved};
    const Kind kind = kinds[random.below(5)];
    Placement placement;
    placement.name = std::string("end of allocation ") + nameOf(kind);
    placement.address = reinterpret_cast<uintptr_t>(arena.beyond()) - 56;
    placement.pieces[0] = {arena.bLast(), kind, 0, 56};
    placement.pieceCount = 1;
    return placement;
}

Placement noMemoryPlacement(Random& random) {
    Placement placement;
    switch (random.below(3)) {
    case 0: placement.name = "null"; placement.address = 0; break;
    case 1:
        // Gives 1 to 65479, so even the highest record ends at 65534, inside the first 64 KiB,
        // which Windows keeps free of allocations.
        placement.address = 1 + random.below(0xFFFF - 56);
        placement.name = "low address " + std::to_string(placement.address);
        break;
    default:
        // The start is at most 55 below the highest address, so address + 56 always overflows to a
        // small number. An end computed without an overflow check would look harmless.
        placement.address = UINTPTR_MAX - random.below(56);
        placement.name = "wrapping address";
        break;
    }
    // The null page makes preparation and page checks pass over this piece, while its kind still
    // makes the model expect a refusal.
    placement.pieces[0] = {nullptr, Kind::Free, 0, 56};
    placement.pieceCount = 1;
    return placement;
}

// Every third call walks all splits, in an order the seed chooses.
uint32_t splitIndexFor(uint64_t call) {
    static constexpr uint32_t strides[] = {13, 17, 19, 23, 29, 31, 37, 41};  // prime to 1925
    const uint64_t stride = strides[g_seed % 8];
    // Because the stride shares no factor with 1925, consecutive values of call / 3 meet each
    // split once before any repeats, which takes 3 x 1925 = 5775 calls. The default seed leaves 1
    // modulo 8 and so steps by 17.
    return static_cast<uint32_t>(((call / 3) * stride + g_seed) % kSplitPlacements);
}

// Calls divisible by three take no random number here. The others are 30% random splits, 45% whole
// pages, 17% ends of the allocation and 8% no memory.
Placement placementFor(const Arena& arena, uint64_t call, Random& random) {
    if (call % 3 == 0) return splitPlacement(arena, splitIndexFor(call));
    const uint32_t category = random.below(100);
    if (category < 30) return splitPlacement(arena, random.below(kSplitPlacements));
    if (category < 75) return wholePlacement(arena, random);
    if (category < 92) return allocationEndPlacement(arena, random);
    return noMemoryPlacement(random);
}

// ---- the model of the failure table ----

struct Expected {
    int32_t result;
    int32_t code;
    std::array<uint8_t, 56> bytes;
    bool writesVersion;
    bool writesAnswer;
};

// Predicts a call from its inputs alone, without asking the module. It starts from the refusal
// with code 4 and the record unchanged, and departs from it only when the record is usable, the
// window valid and the size large enough.
Expected model(const Placement& placement, bool windowValid, const std::array<uint8_t, 56>& given) {
    bool canRead = true, canWrite = true;
    // A record across two pages counts as readable or writable only if both pages are.
    for (int i = 0; i < placement.pieceCount; ++i) {
        canRead = canRead && readable(placement.pieces[i].kind);
        canWrite = canWrite && writable(placement.pieces[i].kind);
    }
    Expected expected{0, 4, given, false, false};
    uint32_t recordSize, version;
    memcpy(&recordSize, given.data(), 4);
    memcpy(&version, given.data() + 4, 4);
    // These refusals come before the version is looked at, so with a bad window and a version that
    // is too high the code is 4, not 2, and the record keeps its version.
    if (!canRead || !canWrite || !windowValid || recordSize < 56) return expected;
    PlugInInfo answer;
    // The answer is laid over the given bytes, so whatever is not assigned below must come back as
    // the host passed it.
    memcpy(&answer, given.data(), 56);
    // The module's version is expected back even in a record refused for its own version; that
    // refusal differs from the others in code 2 and in this one write.
    answer.interfaceVersion = PlugInInterfaceVersion;
    expected.writesVersion = true;
    if (version > PlugInInterfaceVersion) {
        expected.code = 2;
    } else {
        // The bytes are empty only for the moment; the copy at the end fills them for both
        // outcomes.
        expected = Expected{1, 0, {}, true, true};
        answer.moduleValue1 = 0xFFFFFFFFu;
        answer.moduleValue2 = 0;
        answer.moduleValue3 = 2;
        answer.moduleValue4 = 0;
        answer.moduleValue5 = 2;
        static constexpr uint8_t classId[16] = {0x41, 0xA2, 0x69, 0x57, 0x71, 0xF5, 0xD3, 0x11,
                                                0xB8, 0xF1, 0x00, 0x80, 0xC8, 0xEE, 0x66, 0xC6};
        memcpy(answer.classId, classId, sizeof classId);
    }
    memcpy(expected.bytes.data(), &answer, 56);
    return expected;
}

// Wine's ntdll exports this function and Windows' does not. The answer is looked up once and kept.
bool runsUnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Whether the model writes any byte of [first, last).
bool modelWrites(const Expected& expected, size_t first, size_t last) {
    const size_t end = expected.writesAnswer ? 44 : expected.writesVersion ? 8 : 4;
    return first < end && last > 4;
}

// ---- the fuzzer ----

class Fuzzer {
public:
    Fuzzer() : module_(testing_support::modulePath()), farm_(1) {
        // The 1 puts the handler at the front of the chain. Vectored handlers also run before
        // frame-based ones, so the module could not hide a fault behind a handler of its own.
        handler_ = AddVectoredExceptionHandler(1, watchTouches);
        {
            // The window ends with this block and only its handle is kept, as a handle that once
            // was valid.
            testing_support::TestWindow gone;
            destroyed_ = gone.get();
        }
        foreign_ = farm_.anyWindow();
    }
    // The handler goes before the members are destroyed, so it no longer runs while the arena is
    // taken down.
    ~Fuzzer() { RemoveVectoredExceptionHandler(handler_); }

    // Must hold before the first run, as the model counts on both live windows being valid and on
    // the destroyed one being gone. The reason is set only when the answer is false.
    bool ready(std::string& why) const {
        if (!arena_.ok()) why = "the arena could not be laid out";
        else if (handler_ == nullptr) why = "no vectored exception handler";
        else if (own_.get() == nullptr) why = "no window of our own";
        else if (foreign_ == nullptr) why = "no window of another process";
        else if (IsWindow(destroyed_)) why = "the destroyed window still exists";
        else return true;
        return false;
    }

    // How often each outcome was expected, and which splits were placed.
    uint64_t outcomes[3] = {};  // accepted, refused for the version, refused for a parameter
    // Marks only the splits of the orderly walk; a split that another call picks at random is not
    // counted.
    std::array<bool, kSplitPlacements> splitsPlaced{};

    // Runs call `call`; empty when it agreed with the model, else what differed.
    std::string run(uint64_t call, std::string& description) {
        // The free granule can be taken by other allocations of the process between calls. A new
        // layout may move the arena, so the placement is worked out only afterwards.
        if (!arena_.freeBeyond()) arena_.layOut();
        if (!arena_.ok()) return "the arena could not be laid out again";
        // A fresh stream for each call is what lets a single call be repeated. The draws below
        // must keep their order, since each depends on how many came before it.
        Random random(g_seed, call);
        const Placement placement = placementFor(arena_, call, random);
        if (call % 3 == 0) splitsPlaced[splitIndexFor(call)] = true;

        const WindowKind windowKind = windowFor(random);
        HWND window = windowKind == WindowKind::Own       ? own_.get()
                      : windowKind == WindowKind::Foreign ? foreign_
                      : windowKind == WindowKind::Destroyed ? destroyed_
                                                            : nullptr;
        std::array<uint8_t, 56> given;
        for (uint8_t& byte : given) byte = static_cast<uint8_t>(random.next());
        // The 9 here and in the next draw is the length of the table it indexes.
        const uint32_t recordSize = random.chance(60) ? kSizes[random.below(9)] : static_cast<uint32_t>(random.next());
        // Half the versions come from the table, a quarter lie between 0 and the module's own
        // version, which are accepted, and a quarter are any 32-bit value.
        const uint32_t version = random.chance(50)   ? kVersions[random.below(9)]
                                 : random.chance(50) ? random.below(PlugInInterfaceVersion + 1)
                                                     : static_cast<uint32_t>(random.next());
        // The size and the version replace the first eight random bytes. The other 48 stay random,
        // so a stray write is likely to change a byte.
        memcpy(given.data(), &recordSize, 4);
        memcpy(given.data() + 4, &version, 4);

        char text[192];
        snprintf(text, sizeof text, "placement=\"%s\" window=%s size=0x%08X version=0x%08X", placement.name.c_str(),
                 nameOf(windowKind), recordSize, version);
        description = text;

        for (int i = 0; i < placement.pieceCount; ++i) {
            const Piece& piece = placement.pieces[i];
            if (piece.page == nullptr) continue;
            // Turns the record's position into one within the page. For a split with 6 bytes on
            // the first 4096-byte page, the first piece starts at offset 4090 and the second at 0.
            const size_t offset = (placement.address + piece.first) - reinterpret_cast<uintptr_t>(piece.page);
            if (!arena_.prepare(piece.page, piece.kind, offset, given.data() + piece.first, piece.last - piece.first)) {
                return std::string("could not prepare the ") + nameOf(piece.kind) + " page";
            }
        }
        for (int i = 0; i < placement.guardCount; ++i) {
            if (!arena_.prepare(placement.guards[i].page, placement.guards[i].kind, 0, nullptr, 0)) {
                return "could not prepare a fence page";
            }
        }
        // A window of another process counts as valid just like our own.
        const Expected expected = model(placement, windowKind == WindowKind::Own || windowKind == WindowKind::Foreign,
                                        given);
        // Counts what the model expected, not what the module answered.
        ++outcomes[expected.result == 1 ? 0 : expected.code == 2 ? 1 : 2];

        // The count is cleared before the flag goes up, and the flag covers just this one export.
        // Left on, it would make the guard probes of checkPiece look like faults of the module.
        g_touches.faults = 0;
        g_touches.duringCall = true;
        const int32_t result = module_.exports().initialize(window, reinterpret_cast<PlugInInfo*>(placement.address));
        g_touches.duringCall = false;
        const int32_t code = module_.exports().getLastError();

        std::string differed;
        // Collects each difference of the call, parted by semicolons, instead of stopping at the
        // first.
        auto differ = [&differed](const std::string& what) { differed += (differed.empty() ? "" : "; ") + what; };
        if (result != expected.result) {
            differ("result " + std::to_string(result) + ", expected " + std::to_string(expected.result));
        }
        if (code != expected.code) {
            differ("PlugInGetLastError " + std::to_string(code) + ", expected " + std::to_string(expected.code));
        }
        // A repaired fault leaves its page committed and read-write, so the checks that follow may
        // report the same touch again as a changed page.
        if (g_touches.faults != 0) differ(touchText(placement));
        for (int i = 0; i < placement.pieceCount; ++i) checkPiece(placement, placement.pieces[i], expected, differ);
        for (int i = 0; i < placement.guardCount; ++i) checkPiece(placement, placement.guards[i], expected, differ);
        // Comes after the checks, which must still see whether the free granule was allocated
        // during the call.
        arena_.releaseBeyond();
        return differed;
    }

private:
    // Own 55%, and 15% each for foreign, none and destroyed, so 70% of the calls have a valid
    // window.
    WindowKind windowFor(Random& random) {
        const uint32_t pick = random.below(100);
        if (pick < 55) return WindowKind::Own;
        if (pick < 70) return WindowKind::Foreign;
        if (pick < 85) return WindowKind::None;
        return WindowKind::Destroyed;
    }

    std::string touchText(const Placement& placement) const {
        // Signed, so that a touch in front of the record reads as such: -1 is the byte before it
        // and 56 the first one after it.
        const intptr_t offset = static_cast<intptr_t>(g_touches.firstAddress - placement.address);
        char text[128];
        snprintf(text, sizeof text, "the module %s %s page at record offset %ld (%d fault%s)",
                 g_touches.firstWasWrite ? "wrote" : "read",
                 g_touches.firstWasGuard ? "a guard" : "a protected", static_cast<long>(offset), g_touches.faults,
                 g_touches.faults == 1 ? "" : "s");
        return text;
    }

    // The page's state, the guard's single shot, and the bytes the page holds.
    template <typename Differ>
    void checkPiece(const Placement& placement, const Piece& piece, const Expected& expected, Differ& differ) {
        if (piece.page == nullptr) return;
        const DWORD protection = Arena::protectionOf(piece.page);
        const std::string where = std::string(nameOf(piece.kind)) + " page";
        switch (piece.kind) {
        case Kind::Reserved:
        case Kind::Free:
            // These pages hold no memory, so their state is all there is to compare, and the byte
            // check is skipped.
            if (Arena::stateOf(piece.page) != (piece.kind == Kind::Free ? MEM_FREE : MEM_RESERVE)) {
                differ(where + " changed state");
            }
            return;
        case Kind::WriteCopy: {
            // A written copy page turns private read-write; an untouched one stays write-copy.
            // Wine 8 differs from Windows here: it reports a written page as write-copy still.
            const bool written = modelWrites(expected, piece.first, piece.last);
            const DWORD wanted = written ? PAGE_READWRITE : PAGE_WRITECOPY;
            if (protection != wanted && !(written && runsUnderWine() && protection == PAGE_WRITECOPY)) {
                char text[96];
                snprintf(text, sizeof text, "write-copy page protection 0x%lX, expected 0x%lX",
                         static_cast<unsigned long>(protection), static_cast<unsigned long>(wanted));
                differ(text);
            }
            break;
        }
        case Kind::Guard: {
            // A touch removes the guard flag from the page, so a missing flag shows that something
            // reached it. The probe is then left out, since it could no longer raise anything.
            if (protection != (PAGE_READWRITE | PAGE_GUARD)) {
                differ("guard page disarmed (protection 0x" + hex(protection) + ")");
                break;
            }
            // The handler raises the counter during these reads. An armed guard gives exactly one
            // exception for the first read and none for the second; the pointer is volatile so
            // that both reads really happen.
            const int before = g_touches.guardHits;
            volatile uint8_t* touch = piece.page;
            (void)touch[0];
            const int first = g_touches.guardHits - before;
            (void)touch[0];
            const int second = g_touches.guardHits - before - first;
            if (first != 1 || second != 0) {
                differ("guard page touched twice raised " + std::to_string(first) + " then " + std::to_string(second) +
                       " guard exceptions, expected 1 then 0");
            }
            break;
        }
        case Kind::NoAccess:
            if (protection != PAGE_NOACCESS) differ("no-access page protection 0x" + hex(protection));
            break;
        case Kind::ReadOnly:
            if (protection != PAGE_READONLY) differ("read-only page protection 0x" + hex(protection));
            break;
        case Kind::ReadWrite:
            if (protection != PAGE_READWRITE) differ("read-write page protection 0x" + hex(protection));
            break;
        }
        if (piece.first == piece.last) return;  // a fence holds no record bytes
        DWORD old;
        // Opens no-access and spent guard pages for the comparison. Changing the protection keeps
        // the contents, so the bytes are those the call left.
        VirtualProtect(piece.page, arena_.pageSize(), PAGE_READONLY, &old);
        const auto* record = reinterpret_cast<const uint8_t*>(placement.address);
        for (size_t i = piece.first; i < piece.last; ++i) {
            if (record[i] != expected.bytes[i]) {
                char text[96];
                snprintf(text, sizeof text, "record byte %u is 0x%02X, expected 0x%02X (%s)", static_cast<unsigned>(i), record[i],
                         expected.bytes[i], where.c_str());
                differ(text);
                // One differing byte for each page is enough for the report.
                return;
            }
        }
    }

    static std::string hex(DWORD value) {
        char text[16];
        snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(value));
        return text;
    }

    // Members are built in this order and destroyed in reverse.
    LoadedModule module_;
    foreign_windows::Farm farm_;
    Arena arena_;  // laid out last, after what the module and the farm allocate
    void* handler_ = nullptr;
    testing_support::TestWindow own_;
    HWND destroyed_ = nullptr;
    HWND foreign_ = nullptr;
};

TEST(RegistrationFuzz, EveryCallAgreesWithTheModel) {
    Fuzzer fuzzer;
    std::string why;
    // Without each of these the model's expectations would not hold, so nothing is run.
    ASSERT_TRUE(fuzzer.ready(why)) << why;
    printf("registration fuzzer: seed %llu, calls %llu from %llu\n", static_cast<unsigned long long>(g_seed),
           static_cast<unsigned long long>(g_calls), static_cast<unsigned long long>(g_from));
    uint64_t mismatches = 0;
    for (uint64_t call = g_from; call < g_from + g_calls; ++call) {
        std::string description;
        const std::string differed = fuzzer.run(call, description);
        if (differed.empty()) continue;
        // Each mismatch is counted, but only the first 20 are printed, so that a general failure
        // does not flood the output.
        if (++mismatches <= 20) {
            printf("MISMATCH seed=%llu call=%llu %s: %s\n", static_cast<unsigned long long>(g_seed),
                   static_cast<unsigned long long>(call), description.c_str(), differed.c_str());
            // Flushed at once, so the line is not lost if a later call ends the process.
            fflush(stdout);
        }
    }
    const auto placed = std::count(fuzzer.splitsPlaced.begin(), fuzzer.splitsPlaced.end(), true);
    printf("registration fuzzer: expected %llu accepted, %llu refused for the version, %llu for a parameter; "
           "%d of %u splits placed\n",
           static_cast<unsigned long long>(fuzzer.outcomes[0]), static_cast<unsigned long long>(fuzzer.outcomes[1]),
           static_cast<unsigned long long>(fuzzer.outcomes[2]), static_cast<int>(placed), kSplitPlacements);
    printf("registration fuzzer: %llu of %llu calls differed from the model\n",
           static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(g_calls));
    // 5775 calls in a row hold 1925 multiples of three from any starting index, enough for the
    // whole walk. A shorter run, such as the repeat of a single call, is not held to this.
    if (g_calls >= 3 * kSplitPlacements) {
        EXPECT_EQ(placed, kSplitPlacements) << "every split is placed";
    }
    EXPECT_EQ(mismatches, 0u) << "repeat one with: --seed " << g_seed << " --from <call> --calls 1";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest has already taken out its own flags, so what remains is read as pairs of option
    // and value.
    for (int i = 1; i + 1 < argc; i += 2) {
        // Base 0 accepts decimal and 0x-prefixed hexadecimal; text that is no number gives 0.
        const uint64_t value = strtoull(argv[i + 1], nullptr, 0);
        if (strcmp(argv[i], "--calls") == 0) g_calls = value;
        else if (strcmp(argv[i], "--seed") == 0) g_seed = value;
        else if (strcmp(argv[i], "--from") == 0) g_from = value;
        else {
            fprintf(stderr, "usage: registration_fuzzer [--calls N] [--seed S] [--from I]\n");
            // Exit code 2 tells wrong usage apart from failed tests, for which RUN_ALL_TESTS
            // returns 1.
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
