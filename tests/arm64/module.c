/*
 * Loads the module under test from a clean state and gathers its exports, found by name, in a
 * table through which the cases call it. A case calls loadModule first and unloadModule last, even
 * when loading failed. The window for registrations is separate: it is made once and shared by all
 * the loads.
 */
#include "module.h"

#include <string.h>

int loadModule(Exports* m, const wchar_t* path) {
    wchar_t built[MAX_PATH];
    /* A failed load thus leaves a null handle, which unloadModule accepts. */
    memset(m, 0, sizeof *m);
    m->handle = loadFresh(path != NULL ? path : binPath(built, MAX_PATH, L"Osvardi.dll"));
    if (m->handle == NULL) return 0;
    HMODULE h = m->handle;
    m->initialize = PLUGIN_EXPORT(PlugInInitializeFn, GetProcAddress(h, "PlugInInitialize"));
    m->terminate = PLUGIN_EXPORT(PlugInTerminateFn, GetProcAddress(h, "PlugInTerminate"));
    m->startActive = PLUGIN_EXPORT(PlugInStartActiveFn, GetProcAddress(h, "PlugInStartActive"));
    m->stopActive = PLUGIN_EXPORT(PlugInStopActiveFn, GetProcAddress(h, "PlugInStopActive"));
    m->startPassive = PLUGIN_EXPORT(PlugInStartPassiveFn, GetProcAddress(h, "PlugInStartPassive"));
    m->stopPassive = PLUGIN_EXPORT(PlugInStopPassiveFn, GetProcAddress(h, "PlugInStopPassive"));
    m->showCredits = PLUGIN_EXPORT(PlugInShowCreditsFn, GetProcAddress(h, "PlugInShowCredits"));
    m->getLastError = PLUGIN_EXPORT(PlugInGetLastErrorFn, GetProcAddress(h, "PlugInGetLastError"));
    m->getErrorMsg = PLUGIN_EXPORT(PlugInGetErrorMsgFn, GetProcAddress(h, "PlugInGetErrorMsg"));
    m->getErrorTextA = PLUGIN_EXPORT(PlugInGetErrorTextAFn, GetProcAddress(h, "PlugInGetErrorTextA"));
    m->getErrorTextW = PLUGIN_EXPORT(PlugInGetErrorTextWFn, GetProcAddress(h, "PlugInGetErrorTextW"));
    /* A missing export gives 0 but does not unload: the handle stays set, and the caller still has
       to call unloadModule. */
    return m->initialize && m->terminate && m->startActive && m->stopActive && m->startPassive && m->stopPassive &&
           m->showCredits && m->getLastError && m->getErrorMsg && m->getErrorTextA && m->getErrorTextW;
}

void unloadModule(Exports* m) {
    unloadFully(m->handle);
    /* Only the handle is cleared. The function pointers keep their old values and must not be
       called until the next loadModule. */
    m->handle = NULL;
}

HWND harnessWindow(void) {
    static HWND window;
    if (window == NULL) {
        /* STATIC is a system class, so nothing has to be registered. If creation fails, window
           stays null and the next call tries again. */
        window = CreateWindowExA(0, "STATIC", "arm64 harness", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                                 GetModuleHandleA(NULL), NULL);
    }
    return window;
}
