// The image's load configuration: where the loader finds the stack cookie to
// randomize and the Control Flow Guard tables and check routines. The linker
// (lld, --guard-cf) fills the tables and the __guard_* symbols; this file lays
// out the directory the loader reads, as the PE format documents it.
#include <stdint.h>
#include <windows.h>

#include "platform/stack_cookie.h"

namespace platform {

// The documented layout up to the long-jump table; Size tells the loader how
// much of it there is.
struct LoadConfiguration {
    uint32_t size;
    uint32_t timeDateStamp;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t globalFlagsClear;
    uint32_t globalFlagsSet;
    uint32_t criticalSectionDefaultTimeout;
    uintptr_t deCommitFreeBlockThreshold;
    uintptr_t deCommitTotalFreeThreshold;
    uintptr_t lockPrefixTable;
    uintptr_t maximumAllocationSize;
    uintptr_t virtualMemoryThreshold;
#ifdef _WIN64
    uintptr_t processAffinityMask;
    uint32_t processHeapFlags;
#else
    uint32_t processHeapFlags;
    uintptr_t processAffinityMask;
#endif
    uint16_t csdVersion;
    uint16_t dependentLoadFlags;
    uintptr_t editList;
    uintptr_t securityCookie;
    uintptr_t seHandlerTable;  // none: the 32-bit image is marked NO_SEH instead
    uintptr_t seHandlerCount;
    uintptr_t guardCFCheckFunctionPointer;
    uintptr_t guardCFDispatchFunctionPointer;
    uintptr_t guardCFFunctionTable;
    uintptr_t guardCFFunctionCount;
    uint32_t guardFlags;
    uint16_t codeIntegrityFlags;
    uint16_t codeIntegrityCatalog;
    uint32_t codeIntegrityCatalogOffset;
    uint32_t codeIntegrityReserved;
    uintptr_t guardAddressTakenIatEntryTable;
    uintptr_t guardAddressTakenIatEntryCount;
    uintptr_t guardLongJumpTargetTable;
    uintptr_t guardLongJumpTargetCount;
};
static_assert(sizeof(LoadConfiguration) == (sizeof(void*) == 8 ? 192 : 120), "the documented layout");

// What lld --guard-cf gives the image: instrumented code, a table of call
// targets and one of long-jump targets. The linker's own value (__guard_flags)
// cannot be truncated into this 32-bit field by a 64-bit constant initializer;
// lld compares the two and warns, and the module's link makes that an error.
constexpr uint32_t kGuardCfInstrumented = 0x100;
constexpr uint32_t kGuardCfFunctionTablePresent = 0x400;
constexpr uint32_t kGuardCfLongJumpTablePresent = 0x10000;
constexpr uint32_t kGuardFlags = kGuardCfInstrumented | kGuardCfFunctionTablePresent | kGuardCfLongJumpTablePresent;

}  // namespace platform

extern "C" {

// Defined by the linker; for the counts the symbol's value is the number.
extern const char __guard_fids_table[];
extern const char __guard_fids_count[];
extern const char __guard_iat_table[];
extern const char __guard_iat_count[];
extern const char __guard_longjmp_table[];
extern const char __guard_longjmp_count[];

// Until the loader puts its own check in, an indirect call is checked by nobody.
// The check receives the target in ecx on x86 (fastcall), in rcx on x86-64 and
// in x15 on ARM64, and must keep every argument register: a bare return does.
#if defined(__i386__)
static void __fastcall noCallTargetCheck(uintptr_t) {}
#else
static void noCallTargetCheck(uintptr_t) {}
#endif

// The loader replaces these when the system enforces the guard; they live in
// read-only data, which the loader alone makes writable for that moment.
extern void* const __guard_check_icall_fptr;
__attribute__((section(".00cfg"))) void* const __guard_check_icall_fptr = reinterpret_cast<void*>(&noCallTargetCheck);
#if defined(__x86_64__)
// x86-64 code calls through the dispatch form, which calls the target in rax
// itself. x86 and ARM64 code call the check routine and then the target.
void noCallTargetDispatch(void);
__asm__(".text\n.globl noCallTargetDispatch\nnoCallTargetDispatch:\n    jmp *%rax\n");
extern void* const __guard_dispatch_icall_fptr;
__attribute__((section(".00cfg"))) void* const __guard_dispatch_icall_fptr = reinterpret_cast<void*>(&noCallTargetDispatch);
#define OSVARDI_GUARD_DISPATCH reinterpret_cast<uintptr_t>(&__guard_dispatch_icall_fptr)
#else
#define OSVARDI_GUARD_DISPATCH 0
#endif

extern const platform::LoadConfiguration _load_config_used;
const platform::LoadConfiguration _load_config_used = {
    sizeof(platform::LoadConfiguration), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    reinterpret_cast<uintptr_t>(&__stack_chk_guard),
    0, 0,
    reinterpret_cast<uintptr_t>(&__guard_check_icall_fptr),
    OSVARDI_GUARD_DISPATCH,
    reinterpret_cast<uintptr_t>(__guard_fids_table),
    reinterpret_cast<uintptr_t>(__guard_fids_count),
    platform::kGuardFlags,
    0, 0, 0, 0,
    reinterpret_cast<uintptr_t>(__guard_iat_table),
    reinterpret_cast<uintptr_t>(__guard_iat_count),
    reinterpret_cast<uintptr_t>(__guard_longjmp_table),
    reinterpret_cast<uintptr_t>(__guard_longjmp_count),
};

}  // extern "C"
