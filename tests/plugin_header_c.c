/* The public header compiled as C, so that tests can compare its layout with C++'s. */
#include "osvardi/plugin.h"

size_t plugInInfoSizeInC(void) { return sizeof(PlugInInfo); }
size_t plugInInfoClassIdOffsetInC(void) { return offsetof(PlugInInfo, classId); }
size_t plugInStartInfoSizeInC(void) { return sizeof(PlugInStartInfo); }
size_t plugInStartInfoLaunchNumberOffsetInC(void) { return offsetof(PlugInStartInfo, launchNumber); }
const uint8_t* plugInClassIdInC(void) { return PlugInClassId; }
