/* A host's use of the public header, compiled as every C and C++ standard.
   With OSVARDI_EXPECT_REFUSAL it asserts a wrong layout, which must not compile. */
#include "osvardi/plugin.h"

int32_t osvardiHeaderCheck(PlugInInitializeFn initialize, PlugInStartActiveFn startActive, void* window);
/* What GetProcAddress returns, without windows.h: a function of another type. */
typedef intptr_t (*OsvardiProcAddress)(void);
PlugInStartActiveFn osvardiResolve(OsvardiProcAddress address);

/* The export cast that no function-type warning meets. */
PlugInStartActiveFn osvardiResolve(OsvardiProcAddress address) {
    return PLUGIN_EXPORT(PlugInStartActiveFn, address);
}

int32_t osvardiHeaderCheck(PlugInInitializeFn initialize, PlugInStartActiveFn startActive, void* window) {
    PlugInInfo info;
    PlugInStartInfo start;
    info.recordSize = (uint32_t)sizeof info;
    info.interfaceVersion = PlugInInterfaceVersion;
    start.hostAddress = PLUGIN_HOST_ADDRESS(127, 0, 0, 1);
    start.launchValue = 1u;
    start.launchNumber = (uint16_t)PlugInClassId[0];
    if (initialize(window, &info) != 1) return (int32_t)PlugInErrorParameter;
    return startActive(&start);
}

#ifdef OSVARDI_EXPECT_REFUSAL
OSVARDI_STATIC_ASSERT(sizeof(PlugInInfo) == 57, "a wrong layout, asserted on purpose");
#endif
