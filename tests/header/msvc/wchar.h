/* Stand-in for the MSVC C library's <wchar.h> in a clang -fsyntax-only check:
   the public header needs only wchar_t from it, which <stddef.h> gives. */
#pragma once
#include <stddef.h>
