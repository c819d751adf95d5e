// Replaces one function that a loaded module imports: the module then calls
// the replacement where it called the platform, until the slot is given its
// original back. For the failures no host can provoke, and for the arguments
// the module hands the platform. In C, for the freestanding ARM64 harness and
// the GoogleTest suites alike: the import address table of a PE32+ image has
// one layout on every processor, ARM64's included.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ReplacedImport {
    unsigned char* slot;  // null: the module does not import the function
    void* original;
} ReplacedImport;

// Writes replacement into the module's slot for function; 0 when it imports no
// function of that name.
int replaceImport(ReplacedImport* replaced, HMODULE module, const char* function, void* replacement);
// Gives the slot its original back (nothing for a replacement that found no slot).
void restoreImport(ReplacedImport* replaced);

#ifdef __cplusplus
}
#endif
