// The module's own cut of narrow text and of a trace line, for the harness's
// locale cases: the platform layer's functions behind C names.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
// Cuts text after its last whole character of the ANSI code page.
void endTextOnWholeCharacter(char* text);
// Writes each text as one trace line, as a load with its trace switched on
// writes them; 0 when no load could be set up.
int traceLines(const char* const* texts, int count);
#ifdef __cplusplus
}
#endif
