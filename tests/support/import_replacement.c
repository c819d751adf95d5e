#include "import_replacement.h"

#include <stddef.h>
#include <string.h>

// Read as bytes: the linker may leave the tables unaligned.
static DWORD readDword(const unsigned char* at) {
    DWORD value;
    memcpy(&value, at, sizeof value);
    return value;
}

static ULONG_PTR readEntry(const unsigned char* at) {
    ULONG_PTR value;
    memcpy(&value, at, sizeof value);
    return value;
}

static void* writeSlot(unsigned char* slot, void* value) {
    DWORD protection = 0;
    void* previous;
    VirtualProtect(slot, sizeof value, PAGE_READWRITE, &protection);
    memcpy(&previous, slot, sizeof previous);
    memcpy(slot, &value, sizeof value);
    VirtualProtect(slot, sizeof value, protection, &protection);
    return previous;
}

int replaceImport(ReplacedImport* replaced, HMODULE module, const char* function, void* replacement) {
    unsigned char* base = (unsigned char*)module;
    const unsigned char* nt = base + readDword(base + offsetof(IMAGE_DOS_HEADER, e_lfanew));
    const DWORD imports = readDword(nt + offsetof(IMAGE_NT_HEADERS, OptionalHeader.DataDirectory) +
                                    IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY));
    replaced->slot = NULL;
    replaced->original = NULL;
    for (const unsigned char* library = base + imports; readDword(library + offsetof(IMAGE_IMPORT_DESCRIPTOR, Name)) != 0;
         library += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const unsigned char* name = base + readDword(library + offsetof(IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk));
        unsigned char* slot = base + readDword(library + offsetof(IMAGE_IMPORT_DESCRIPTOR, FirstThunk));
        for (; readEntry(name) != 0; name += sizeof(ULONG_PTR), slot += sizeof(ULONG_PTR)) {
            const ULONG_PTR entry = readEntry(name);
            if (IMAGE_SNAP_BY_ORDINAL(entry)) continue;
            const char* imported = (const char*)(base + entry + offsetof(IMAGE_IMPORT_BY_NAME, Name));
            if (lstrcmpA(imported, function) == 0) replaced->slot = slot;
        }
    }
    if (replaced->slot != NULL) replaced->original = writeSlot(replaced->slot, replacement);
    return replaced->slot != NULL;
}

void restoreImport(ReplacedImport* replaced) {
    if (replaced->slot != NULL) writeSlot(replaced->slot, replaced->original);
    replaced->slot = NULL;
}
