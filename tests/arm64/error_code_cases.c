// The error code's life: what sets it, what clears it, and what leaves it alone,
// as sequences of calls with the code read after each.
#include "module.h"

typedef enum Step {
    kEnd,
    kRegister,            // a good record and the harness's window: 1
    kRegisterNewVersion,  // a host version above the module's: 0
    kRegisterNullRecord,  // 0
    kRegisterNoWindow,    // 0
    kTerminate,           // 1
    kShowCredits,         // 1
    kLookUps,             // GetErrorMsg and both texts: 1 and lengths
    kStartNull,           // the active start with a null record: 1 (the passive one shows a box)
    kStops,               // both stops, no companion
} Step;

typedef struct LifeCycleCase {
    const char* name;
    Step steps[6];
    int32_t codes[6];  // the code after each step
} LifeCycleCase;

static const LifeCycleCase kLifeCycleCases[] = {
    {"VersionRefusalThenTerminate", {kRegisterNewVersion, kTerminate}, {2, 0}},
    {"ParameterRefusalThenCredits", {kRegisterNullRecord, kShowCredits}, {4, 0}},
    {"EachRegistrationOverwrites", {kRegisterNewVersion, kRegister, kRegisterNoWindow, kRegister}, {2, 0, 4, 0}},
    {"LookUpsStartsAndStopsLeaveIt", {kRegisterNewVersion, kLookUps, kStartNull, kStops}, {2, 2, 2, 2}},
    {"TerminateAfterSuccess", {kRegister, kTerminate, kRegisterNullRecord}, {0, 0, 4}},
};

static int32_t perform(const Exports* m, Step step) {
    PlugInInfo info;
    for (int i = 0; i < 56; ++i) ((uint8_t*)&info)[i] = 0;
    info.recordSize = sizeof info;
    info.interfaceVersion = PlugInInterfaceVersion;
    switch (step) {
    case kRegister: return m->initialize(harnessWindow(), &info);
    case kRegisterNewVersion:
        info.interfaceVersion = PlugInInterfaceVersion + 1;
        return m->initialize(harnessWindow(), &info);
    case kRegisterNullRecord: return m->initialize(harnessWindow(), NULL);
    case kRegisterNoWindow: return m->initialize(NULL, &info);
    case kTerminate: return m->terminate();
    case kShowCredits: return m->showCredits();
    case kLookUps: {
        char narrow[64];
        wchar_t wide[64];
        return m->getErrorMsg(2) == 1 && m->getErrorTextA(4, narrow, 64) > 0 && m->getErrorTextW(0, wide, 64) > 0;
    }
    case kStartNull: return m->startActive(NULL);
    case kStops: return m->stopActive() == 0 && m->stopPassive() == 1;
    default: return -1;
    }
}

static int32_t expectedResult(Step step) {
    return (step == kRegisterNewVersion || step == kRegisterNullRecord || step == kRegisterNoWindow) ? 0 : 1;
}

void runErrorCodeCases(void) {
    for (size_t i = 0; i < sizeof kLifeCycleCases / sizeof kLifeCycleCases[0]; ++i) {
        const LifeCycleCase* c = &kLifeCycleCases[i];
        Verdict v = {0};
        Exports m;
        if (expect(&v, loadModule(&m, NULL), "the module did not load")) {
            expect(&v, m.getLastError() == 0, "a fresh load holds %d", m.getLastError());
            for (int s = 0; s < 6 && c->steps[s] != kEnd; ++s) {
                const int32_t result = perform(&m, c->steps[s]);
                expect(&v, result == expectedResult(c->steps[s]), "step %d returned %d", s + 1, result);
                const int32_t code = m.getLastError();
                expect(&v, code == c->codes[s], "after step %d the code is %d, expected %d", s + 1, code, c->codes[s]);
            }
        }
        unloadModule(&m);
        finishCase("ErrorCode", c->name, &v);
    }
}
