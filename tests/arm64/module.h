// The built module as a host sees it: loaded fresh by path, its exports found by name.
#pragma once

#include "harness.h"
#include "osvardi/plugin.h"

typedef struct Exports {
    HMODULE handle;
    PlugInInitializeFn initialize;
    PlugInTerminateFn terminate;
    PlugInStartActiveFn startActive;
    PlugInStopActiveFn stopActive;
    PlugInStartPassiveFn startPassive;
    PlugInStopPassiveFn stopPassive;
    PlugInShowCreditsFn showCredits;
    PlugInGetLastErrorFn getLastError;
    PlugInGetErrorMsgFn getErrorMsg;
    PlugInGetErrorTextAFn getErrorTextA;
    PlugInGetErrorTextWFn getErrorTextW;
} Exports;

// Loads the module at path (the built one beside the harness when null) afresh
// and resolves every export; 0 when any is missing.
int loadModule(Exports* exports, const wchar_t* path);
void unloadModule(Exports* exports);

// A hidden top-level window of the harness, for the registrations.
HWND harnessWindow(void);
