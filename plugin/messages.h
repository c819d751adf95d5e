// Message look-up: error codes to texts of the module's string table.
#pragma once

#include <stdint.h>
#include <wchar.h>

// The string that holds the message of an error code.
unsigned messageIdForCode(uint32_t code);

// Loads the message of a code and lets it go again; the text stays inside.
int32_t lookUpErrorMessage(uint32_t code);

// The message of a code, copied as PlugInGetErrorTextA / W describe.
int32_t copyErrorTextA(uint32_t code, char* buffer, int32_t capacity);
int32_t copyErrorTextW(uint32_t code, wchar_t* buffer, int32_t capacity);
