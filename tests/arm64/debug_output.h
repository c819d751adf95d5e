// The debug-output lines this process writes, the module's trace among them,
// caught as OutputDebugStringA raises them (a vectored handler, on the
// writing thread, before it goes on): what a host sees of the trace in its own process.
#pragma once

#include <stddef.h>

// Starts collecting, forgetting what was collected before.
void debugOutputBegin(void);
// Calls react(line, context) with each line from now on, on the thread that
// writes it, before that thread goes on; null: none.
void debugOutputOnLine(void (*react)(const char* line, void* context), void* context);
// Stops collecting; the lines stay readable.
void debugOutputEnd(void);
// The lines collected, each ended by '\n'.
const char* debugOutputLines(void);
// How many collected lines start with start.
int debugOutputCount(const char* start);
// The n-th (from 0) collected line that starts with start, in line (capacity
// bytes); 0 when there is none.
int debugOutputLine(const char* start, int n, char* line, size_t capacity);
