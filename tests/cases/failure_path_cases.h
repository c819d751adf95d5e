// The failure-path tables, in C, shared by the GoogleTest suites and the
// freestanding ARM64 harness (tests/arm64): the platform's answers that the
// tests' stand-ins for the module's imports give, and what a host then sees.
#pragma once

#include <windows.h>

#include <stdint.h>

// HostIP at its extremes: the start record's address bytes and the text written.
typedef struct HostAddressCase {
    uint8_t bytes[4];
    const char* text;
} HostAddressCase;

static const HostAddressCase kHostAddressCases[] = {{{0, 0, 0, 0}, "0.0.0.0"}, {{255, 255, 255, 255}, "255.255.255.255"}};

// The module's path as the platform gives it, one answer per call: the first
// call (MAX_PATH units of room) and a second one with room for the longest
// path. A length of MAX_PATH from the first is Windows' answer for a path that
// did not fit; 0 is a failure with the given last error.
#define OSVARDI_REAL_MODULE_PATH 0xFFFFFFFFu  // a length: the real path

typedef struct PathAnswer {
    DWORD length;
    DWORD error;
} PathAnswer;

typedef struct PathCase {
    const char* name;
    PathAnswer first;
    PathAnswer longer;
    int roomFails;      // no room can be had for a long path
    const char* error;  // the trace's words for it
    int code;           // as the box shows it
} PathCase;

static const PathCase kPathCases[] = {
    // No code from the platform: the module's own stands in.
    {"FailsWithNoCode", {0, ERROR_SUCCESS}, {OSVARDI_REAL_MODULE_PATH, 0}, 0, "error 6 (the handle is not valid)", 6},
    {"FailsWithACode", {0, ERROR_MOD_NOT_FOUND}, {OSVARDI_REAL_MODULE_PATH, 0}, 0, "error 126", 126},
    {"LongPathFailsWithNoCode", {MAX_PATH, ERROR_INSUFFICIENT_BUFFER}, {0, ERROR_SUCCESS}, 0,
     "error 6 (the handle is not valid)", 6},
    {"LongPathFillsTheLongestRoom", {MAX_PATH, ERROR_INSUFFICIENT_BUFFER}, {32768, ERROR_INSUFFICIENT_BUFFER}, 0,
     "error 206 (the path is too long)", 206},
    {"LongPathWithoutRoom", {MAX_PATH, ERROR_INSUFFICIENT_BUFFER}, {OSVARDI_REAL_MODULE_PATH, 0}, 1,
     "error 8 (not enough memory)", 8},
};

// A process creation that fails with code: the trace's words after "error N".
typedef struct ErrorWords {
    DWORD code;
    const char* words;
} ErrorWords;

static const ErrorWords kErrorWords[] = {
    {ERROR_FILE_NOT_FOUND, " (the file was not found)"},
    {ERROR_PATH_NOT_FOUND, " (the path was not found)"},
    {ERROR_ACCESS_DENIED, " (access was denied)"},
    {ERROR_INVALID_HANDLE, " (the handle is not valid)"},
    {ERROR_NOT_ENOUGH_MEMORY, " (not enough memory)"},
    {ERROR_OUTOFMEMORY, " (not enough memory)"},
    {ERROR_INVALID_PARAMETER, " (a parameter is not valid)"},
    {ERROR_BAD_PATHNAME, " (the path is relative or one of its names ends in a dot)"},
    {ERROR_BAD_EXE_FORMAT, " (not a program for this machine)"},
    {ERROR_FILENAME_EXCED_RANGE, " (the path is too long)"},
    {ERROR_FILE_INVALID, " (the module's directory is not the one it was loaded from)"},
    // Any other code stands alone, the largest too.
    {ERROR_NOT_ENOUGH_QUOTA, ""},
    {0xFFFFFFFF, ""},
};

// A box's answer: one that was shown answers its button (IDOK for the start's
// box); one that was not answers 0 on Windows and -1 under Wine.
typedef struct BoxAnswer {
    const char* name;
    int answer;
    int notShown;  // the trace says so
} BoxAnswer;

static const BoxAnswer kBoxAnswers[] = {
    {"shown", IDOK, 0},
    {"not shown, as Windows answers", 0, 1},
    {"not shown, as Wine answers", -1, 1},
};

// The directory's identity is the volume's serial number and both halves of
// the file index: the platform answers one of them changed from the second
// question on (the first start asks the held directory first), as if the path
// now named a directory of another volume, or another directory of the same
// volume, that shares the rest of the identity.
typedef enum IdentityPart { IdentityPartVolume, IdentityPartIndexHigh, IdentityPartIndexLow } IdentityPart;

typedef struct IdentityPartCase {
    const char* name;
    IdentityPart part;
} IdentityPartCase;

static const IdentityPartCase kIdentityParts[] = {
    {"Volume", IdentityPartVolume},
    {"IndexHigh", IdentityPartIndexHigh},
    {"IndexLow", IdentityPartIndexLow},
};

static inline void changeIdentityPart(BY_HANDLE_FILE_INFORMATION* information, IdentityPart part) {
    switch (part) {
    case IdentityPartVolume: information->dwVolumeSerialNumber ^= 1; break;
    case IdentityPartIndexHigh: information->nFileIndexHigh ^= 1; break;
    case IdentityPartIndexLow: information->nFileIndexLow ^= 1; break;
    }
}
