/* The entry point of a C program built for Windows with no C runtime of its
 * own but the system's msvcrt.dll, as on ARM64 where mingw-w64 has no runtime
 * here: it runs main() and ends through msvcrt's exit(), which flushes the
 * streams. Link it with the program, name mainCRTStartup as the entry point,
 * and link msvcrt.dll's import library; compile with __USE_MINGW_ANSI_STDIO=0,
 * so that printf and fprintf are msvcrt's own.
 */
#include <stdio.h>
#include <stdlib.h>

int main(void);

/* mingw-w64's headers reach stdin, stdout and stderr through an imported
   __acrt_iob_func, which its runtime library would supply; msvcrt.dll has the
   streams as an array. The import slot is filled here instead. */
static FILE* __cdecl stream(unsigned index) { return &__iob_func()[index]; }
FILE* (__cdecl* __imp___acrt_iob_func)(unsigned) = stream;

void __cdecl mainCRTStartup(void) { exit(main()); }
