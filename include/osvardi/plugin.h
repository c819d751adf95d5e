/*
 * Osvardi plug-in interface: the contract between a host application and
 * Osvardi.dll, for host vendors and companion authors alike.
 *
 * The host loads Osvardi.dll into its own process and finds the exports below
 * by their undecorated names (GetProcAddress). Its calling order:
 *   1. PlugInInitialize, with a window of its own and a PlugInInfo record.
 *   2. A start (PlugInStartActive or PlugInStartPassive) before its stop.
 *      Run one companion at a time: each successful start replaces the
 *      companion that the stops look for, whichever side launched it.
 *   3. Stop the companion, then call PlugInTerminate last. Nothing stops a
 *      companion but its stop request; unloading the module leaves it running.
 * The host calls the exports one at a time; the module does not serialise them.
 *
 * Where it lies: the module loads from any path, and launches a companion only
 * from its own directory, when that directory is fully qualified ("X:\" or
 * "\\server\share\"), none of its names ends in a dot, it can be written
 * exactly in the code page of the host's 8-bit file functions (the ANSI code
 * page, or the OEM one while the host has called SetFileApisToOEM), and the
 * companion's path fits in 259 bytes. The module's own file name plays no part.
 * Codes a failed passive start shows ("Error Code is N!"):
 *   87   ERROR_INVALID_PARAMETER       the start record is null or not readable
 *   161  ERROR_BAD_PATHNAME            the platform reports the module's directory in a
 *                                      form that is not fully qualified (Wine reports a
 *                                      module on a share as "UNC\server\share\..."), or a
 *                                      name in it ends in a dot ("dots.", "..."): the
 *                                      process creation drops such a dot and would run
 *                                      a program of another directory. A name that ends
 *                                      in a space is kept and launches.
 *   206  ERROR_FILENAME_EXCED_RANGE    the module's directory or the companion's path is too long
 *   1113 ERROR_NO_UNICODE_TRANSLATION  the file functions' code page cannot express the directory
 *   other codes come from the process creation (2: no companion beside the module).
 *
 * Records: the host's record (PlugInInfo, PlugInStartInfo) stays readable, and
 * the registration record writable, for the whole call, and unchanged. The
 * module checks it, reads it once into a copy and works on the copy; a host
 * thread that changes the record's page protection during the call breaks this
 * contract, and the host may crash in the module's read or write.
 *
 * Companions: a companion can be stopped from the moment its shared block names
 * its control window. So it publishes the block first, before it creates its
 * first top-level window, and keeps at least one top-level window created for
 * as long as it runs. A stop finds it by its top-level windows and posts the
 * request to the control window once for each of them; while it has none yet,
 * the control window is asked once. A companion that has not yet published its
 * block cannot be stopped, and nothing tells the host so. A host that stops
 * soon after a start waits until the block names a window of the companion's
 * process (the samples look every 50 ms, with 5 seconds as a ceiling only: a
 * companion that publishes its block first does so within milliseconds, and
 * the ceiling covers a cold start on a busy machine).
 *
 * Calling convention: __cdecl for every export. The host contract does not fix
 * one; with __cdecl the caller cleans the stack, so a host that passes the
 * wrong number of arguments cannot unbalance it.
 *
 * Window handles: a handle that crosses a process boundary in 32 bits (the
 * shared block, the server companion's command line) is widened by sign
 * extension when a 64-bit process reads it, as Windows itself does; only the
 * low 32 bits of a window handle are significant.
 *
 * This header compiles as C (C89 and later) and as C++ (C++98 and later), with
 * gcc, clang and MSVC, and needs no Windows header.
 */
#ifndef OSVARDI_PLUGIN_H
#define OSVARDI_PLUGIN_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "osvardi/version.h" /* OSVARDI_VERSION_MAJOR ... _BUILD, OSVARDI_VERSION_STRING */

#define OSVARDI_CALL __cdecl

/* Layout checks: the language's own assertion where it has one (C11, C++11),
   elsewhere a typedef of an array whose size is negative when the check fails. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define OSVARDI_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define OSVARDI_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define OSVARDI_JOIN_(a, b) a##b
#define OSVARDI_JOIN(a, b) OSVARDI_JOIN_(a, b)
#define OSVARDI_STATIC_ASSERT(condition, message) \
    typedef char OSVARDI_JOIN(osvardi_layout_check_, __LINE__)[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version of this module. A host whose version is greater is refused. */
#define PlugInInterfaceVersion ((uint32_t)0x00020000u)

/* Error codes, as PlugInGetLastError returns them. No other value is ever stored. */
#define PlugInErrorNone ((uint32_t)0u)      /* the latest registration succeeded, or PlugInTerminate / PlugInShowCredits ran */
#define PlugInErrorVersion ((uint32_t)2u)   /* the host's interface version is greater than the module's */
#define PlugInErrorParameter ((uint32_t)4u) /* unusable record, no such window, or recordSize below 56 */

/* {5769A241-F571-11D3-B8F1-0080C8EE66C6}, in the usual memory layout of a GUID. */
#define PLUGIN_CLASS_ID_BYTES \
    { 0x41, 0xA2, 0x69, 0x57, 0x71, 0xF5, 0xD3, 0x11, 0xB8, 0xF1, 0x00, 0x80, 0xC8, 0xEE, 0x66, 0xC6 }
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
constexpr uint8_t PlugInClassId[16] = PLUGIN_CLASS_ID_BYTES;
#elif defined(__cplusplus)
static const uint8_t PlugInClassId[16] = PLUGIN_CLASS_ID_BYTES;
#elif defined(__GNUC__) || defined(__clang__)
static const uint8_t PlugInClassId[16] __attribute__((unused)) = PLUGIN_CLASS_ID_BYTES;
#else
static const uint8_t PlugInClassId[16] = PLUGIN_CLASS_ID_BYTES;
#endif

/* Names the companions rely on (see "Companions" above, and the companion
   author's guide). */
#define PLUGIN_SERVER_COMPANION "Qorvsrv.dll"
#define PLUGIN_CLIENT_COMPANION "Qorvclt.dll"
#define PLUGIN_SHARED_BLOCK_NAME "Corvanel_File_Mapping"
/* Under HKEY_LOCAL_MACHINE, in the module's registry view (the 32-bit view for
   the 32-bit module). The host product creates the key, at install or at the
   latest before its first start: every start opens it and writes HostIP there,
   and never creates it. */
#define PLUGIN_SETTINGS_KEY "SOFTWARE\\Quillmarsh\\Tarnvel Settings"
#define PLUGIN_HOST_ADDRESS_VALUE "HostIP"
#define PLUGIN_STOP_REQUEST 0x0400u /* WM_USER, wParam 0, lParam 0, posted to the control window */

/* The module's resources, for LoadStringW and LoadImageW on the loaded module's
   handle (or one loaded with LOAD_LIBRARY_AS_DATAFILE). */
#define PLUGIN_DISPLAY_NAME_STRING 0x7005u     /* display name: rows 0x0409, 0x0804 and 0x0404 */
#define PLUGIN_BITMAP_REELS_SMALL 0x6000u      /* 16 x 16, 4 bits per pixel, light grey background */
#define PLUGIN_BITMAP_REELS_BOX_GREY 0x6001u   /* 24 x 24, black, greys and white, magenta background */
#define PLUGIN_BITMAP_REELS_BOX_COLOUR 0x6002u /* 24 x 24, in colour, magenta background */
#define PLUGIN_BITMAP_MONITOR_REEL 0x6003u     /* 32 x 32, in colour, magenta background */

/* Registration record, owned by the host; all 56 bytes must be readable and writable. */
typedef struct PlugInInfo {
    uint32_t recordSize;       /* in: declared size, at least 56 */
    uint32_t interfaceVersion; /* in: host's version; out: PlugInInterfaceVersion */
    /* moduleValue1-5: fixed values for the host product, whose meaning is the
       host's; the module writes them on success and never reads them. */
    uint32_t moduleValue1;     /* out on success: 0xFFFFFFFF */
    uint32_t moduleValue2;     /* out on success: 0 */
    uint32_t moduleValue3;     /* out on success: 2 */
    uint32_t moduleValue4;     /* out on success: 0 */
    uint32_t moduleValue5;     /* out on success: 2 */
    uint8_t classId[16];       /* out on success: PlugInClassId */
    uint8_t reserved[12];      /* never read or written */
} PlugInInfo;

OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, recordSize) == 0, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, interfaceVersion) == 4, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, moduleValue1) == 8, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, moduleValue2) == 12, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, moduleValue3) == 16, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, moduleValue4) == 20, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, moduleValue5) == 24, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, classId) == 28, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInInfo, reserved) == 44, "PlugInInfo layout");
OSVARDI_STATIC_ASSERT(sizeof(PlugInInfo) == 56, "PlugInInfo layout");

/* Start record, owned by the host; the module reads bytes 4-7 and 24-29 only. */
#pragma pack(push, 2)
typedef struct PlugInStartInfo {
    uint8_t unused0[4];
    uint32_t hostAddress;  /* IPv4 in network byte order: byte 4 is the first number */
    uint8_t unused8[16];
    uint32_t launchValue;  /* handed to the companion in lower-case hex */
    uint16_t launchNumber; /* handed to the companion in decimal */
} PlugInStartInfo;
#pragma pack(pop)

OSVARDI_STATIC_ASSERT(offsetof(PlugInStartInfo, unused0) == 0, "PlugInStartInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInStartInfo, hostAddress) == 4, "PlugInStartInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInStartInfo, unused8) == 8, "PlugInStartInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInStartInfo, launchValue) == 24, "PlugInStartInfo layout");
OSVARDI_STATIC_ASSERT(offsetof(PlugInStartInfo, launchNumber) == 28, "PlugInStartInfo layout");
OSVARDI_STATIC_ASSERT(sizeof(PlugInStartInfo) == 30, "PlugInStartInfo layout");

/* hostAddress for the dotted address a.b.c.d: the four numbers in memory order
   (network byte order), on the little-endian processors Windows runs on.
   PLUGIN_HOST_ADDRESS(192, 0, 2, 10) is 192.0.2.10. */
#define PLUGIN_HOST_ADDRESS(a, b, c, d) \
    ((uint32_t)((uint32_t)((a) & 0xFFu) | ((uint32_t)((b) & 0xFFu) << 8) | ((uint32_t)((c) & 0xFFu) << 16) | \
                ((uint32_t)((d) & 0xFFu) << 24)))

/* GetProcAddress returns a FARPROC, which no export's type matches: a direct
   cast warns under -Wcast-function-type (gcc, and clang's strict form). Cast
   through the address as an integer, which no function-type check looks at;
   the same in C and C++, and with MSVC:
     PlugInStartActiveFn start =
         PLUGIN_EXPORT(PlugInStartActiveFn, GetProcAddress(module, "PlugInStartActive")); */
#define PLUGIN_EXPORT(type, address) ((type)(uintptr_t)(address))

/* Host: first. Checks the window and the record, negotiates the version and answers
   the record. 1 accepted, 0 refused; the reason is left for PlugInGetLastError.
   Any existing window is accepted (hidden, message-only and child windows too);
   a null or destroyed window is refused with PlugInErrorParameter. The window
   and the record are checked before the version, so a refusal for both gives
   PlugInErrorParameter, and such a refusal writes nothing into the record. A
   version refusal (PlugInErrorVersion) writes bytes 4-7 only: interfaceVersion
   becomes PlugInInterfaceVersion, so the host can read what the module speaks. */
int32_t OSVARDI_CALL PlugInInitialize(void* hostWindow, PlugInInfo* info);
typedef int32_t(OSVARDI_CALL* PlugInInitializeFn)(void* hostWindow, PlugInInfo* info);

/* Host: last. Sets the error code to 0; stops and releases nothing. Returns 1. */
int32_t OSVARDI_CALL PlugInTerminate(void);
typedef int32_t(OSVARDI_CALL* PlugInTerminateFn)(void);

/* Host: any time, with a readable record of at least 30 bytes. Writes HostIP,
   launches the server companion beside the module with
   "<path>" <launchValue hex> <launchNumber> <host window hex>, the last being the
   low 32 bits of the host window's handle. Returns 1; a failed launch is not
   reported. A null or unreadable record writes and launches nothing. */
int32_t OSVARDI_CALL PlugInStartActive(const PlugInStartInfo* info);
typedef int32_t(OSVARDI_CALL* PlugInStartActiveFn)(const PlugInStartInfo* info);

/* Host: after a start. Posts the stop request to the companion launched last (see
   "Companions" above). Returns 0, whatever was posted. */
int32_t OSVARDI_CALL PlugInStopActive(void);
typedef int32_t(OSVARDI_CALL* PlugInStopActiveFn)(void);

/* Host: any time. As PlugInStartActive for the client companion, without the window;
   a failed launch shows a modal message box, which blocks the calling thread
   until the user closes it; then the call returns 1. */
int32_t OSVARDI_CALL PlugInStartPassive(const PlugInStartInfo* info);
typedef int32_t(OSVARDI_CALL* PlugInStartPassiveFn)(const PlugInStartInfo* info);

/* Host: after a start. As PlugInStopActive, once per load: 1 the first time, 0 after,
   and then it does nothing; a second passive session in the same load cannot be
   stopped (free the module and load it again). A passive stop before any
   passive start returns 1 and uses up that one stop all the same. */
int32_t OSVARDI_CALL PlugInStopPassive(void);
typedef int32_t(OSVARDI_CALL* PlugInStopPassiveFn)(void);

/* Host: any time. Sets the error code to 0 and shows nothing. Returns 1. */
int32_t OSVARDI_CALL PlugInShowCredits(void);
typedef int32_t(OSVARDI_CALL* PlugInShowCreditsFn)(void);

/* Host: any time. The code of the latest registration outcome; clears nothing.
   The result is one of the PlugInError codes (0, 2 or 4), never negative, so
   (uint32_t)PlugInGetLastError() hands it to the text exports unchanged. */
int32_t OSVARDI_CALL PlugInGetLastError(void);
typedef int32_t(OSVARDI_CALL* PlugInGetLastErrorFn)(void);

/* Host: any time. Looks up the message of an error code and returns 1; the text
   stays inside the module. Use PlugInGetErrorTextA/W to receive it. */
int32_t OSVARDI_CALL PlugInGetErrorMsg(uint32_t code);
typedef int32_t(OSVARDI_CALL* PlugInGetErrorMsgFn)(uint32_t code);

/* Host: any time. The message of an error code, chosen as by PlugInGetErrorMsg,
   in the ANSI code page (A) or in UTF-16 (W). Both count in the units of their
   buffer: the A form in bytes (a double-byte character counts 2 and is never
   cut in two), the W form in UTF-16 code units. Copies at most capacity - 1 of
   them and a terminating zero and returns the number copied. With a null
   buffer or a capacity of 0 or below it writes nothing and returns the full
   length, the terminating zero not counted. */
int32_t OSVARDI_CALL PlugInGetErrorTextA(uint32_t code, char* buffer, int32_t capacity);
typedef int32_t(OSVARDI_CALL* PlugInGetErrorTextAFn)(uint32_t code, char* buffer, int32_t capacity);
int32_t OSVARDI_CALL PlugInGetErrorTextW(uint32_t code, wchar_t* buffer, int32_t capacity);
typedef int32_t(OSVARDI_CALL* PlugInGetErrorTextWFn)(uint32_t code, wchar_t* buffer, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* OSVARDI_PLUGIN_H */
