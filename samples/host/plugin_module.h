// The module as a host sees it: loaded by path, its exports found by name, and
// the registration that every use of it begins with.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>

#include "osvardi/plugin.h"
#include "owners.h"

namespace host {

struct Module {
    UniqueLibrary library;  // freed last, after every call into it
    PlugInInitializeFn initialize = nullptr;
    PlugInTerminateFn terminate = nullptr;
    PlugInStartActiveFn startActive = nullptr;
    PlugInStopActiveFn stopActive = nullptr;
    PlugInStartPassiveFn startPassive = nullptr;
    PlugInStopPassiveFn stopPassive = nullptr;
    PlugInShowCreditsFn showCredits = nullptr;
    PlugInGetLastErrorFn getLastError = nullptr;
    PlugInGetErrorMsgFn getErrorMsg = nullptr;
    PlugInGetErrorTextWFn getErrorTextW = nullptr;  // optional: older modules lack it
};

// A file of that name beside this program.
std::string besideProgram(const char* fileName);
// Osvardi.dll beside this program: where a host looks for it unless told otherwise.
std::string modulePathBesideProgram();

// Loads the module and resolves its exports; says why on failure, and then
// holds nothing.
bool load(const std::string& path, Module& module);

// The message of an error code, as UTF-8.
std::string errorText(const Module& module, uint32_t code);

// A hidden window of the host, for the registration.
UniqueWindow createHostWindow();

struct Registration {
    int32_t result = 0;  // 1 accepted, 0 refused
    PlugInInfo info = {};
    bool accepted() const { return result == 1; }
};
Registration registerWithModule(const Module& module, HWND window);
// The registration's outcome, and on acceptance the module's answer.
void printRegistration(const Module& module, const Registration& registration);

// The start record the sample host passes: address 127.0.0.1 and fixed values.
PlugInStartInfo sampleStartInfo();

}  // namespace host
