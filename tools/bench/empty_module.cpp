// The benchmark's reference module: built with the module's own flags and link
// options, it exports the registration entry point and does nothing else, so a
// load of it costs only what the loader and the runtime start-up cost.
#include <stdint.h>

extern "C" int32_t __cdecl PlugInInitialize(void*, void*) { return 0; }
