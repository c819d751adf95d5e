// Built with the module's flags and its load configuration. Its one function
// overruns a local buffer by as many bytes as the command line asks:
//   stack_smash.exe BYTES [no-fail-fast]
// Within the buffer it returns 0; past it the stack cookie check must end the
// process with STATUS_STACK_BUFFER_OVERRUN before the function returns.
// With no-fail-fast the platform answers, as one without the fail-fast
// instruction would, that it has none (exit code 3: no such import to replace).
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "import_replacement.h"

namespace {

ReplacedImport g_featureQuestion;

BOOL WINAPI featuresButFailFast(DWORD feature) {
    if (feature == PF_FASTFAIL_AVAILABLE) return FALSE;
    return reinterpret_cast<BOOL(WINAPI*)(DWORD)>(g_featureQuestion.original)(feature);
}

__attribute__((noinline)) int fill(size_t bytes) {
    char buffer[16];
    memset(buffer, 'x', bytes);
    return buffer[0] == 'x' ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && strcmp(argv[2], "no-fail-fast") == 0 &&
        !replaceImport(&g_featureQuestion, GetModuleHandleA(nullptr), "IsProcessorFeaturePresent",
                       reinterpret_cast<void*>(featuresButFailFast))) {
        return 3;
    }
    return fill(argc > 1 ? strtoul(argv[1], nullptr, 10) : 0);
}
