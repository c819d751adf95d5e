// The launch's value tables, in C, shared by the GoogleTest suite
// (launch_tests.cpp) and the freestanding ARM64 harness (tests/arm64): the
// start record's numbers as the command line hands them on, the host
// address as HostIP holds it, and the pages a start record may lie on.
#pragma once

#include <windows.h>

#include <stdint.h>

// A start record whose launchValue (offset 24) and the 32 bits at offset 28
// are these: only bytes 28 and 29 are the number.
typedef struct LaunchValueCase {
    const char* name;
    uint32_t launchValue;
    uint32_t atOffset28;
    const char* arguments;  // after the passive companion's quoted path
} LaunchValueCase;

static const LaunchValueCase kLaunchValueCases[] = {
    {"Zeros", 0, 0, "0 0"},
    {"Largest", 0xFFFFFFFFu, 65535, "ffffffff 65535"},
    {"NumberFromTwoBytesOnly", 0xABCDEF, 0x12345678u, "abcdef 22136"},
};

// The host address's bytes in the record, in order, and HostIP's text.
typedef struct HostAddressCase {
    const char* name;
    uint8_t bytes[4];
    const char* text;
} HostAddressCase;

static const HostAddressCase kHostAddressCases[] = {
    {"AllZero", {0, 0, 0, 0}, "0.0.0.0"},
    {"AllOnes", {255, 255, 255, 255}, "255.255.255.255"},
    {"Loopback", {127, 0, 0, 1}, "127.0.0.1"},
    {"Documentation", {192, 0, 2, 10}, "192.0.2.10"},
};

// A start record on a page that allows reading, so protected: any such page
// gives the record.
typedef struct ReadablePageCase {
    const char* name;
    DWORD protection;
} ReadablePageCase;

static const ReadablePageCase kReadablePageCases[] = {
    {"ReadOnly", PAGE_READONLY},
    {"ExecuteRead", PAGE_EXECUTE_READ},
    {"ExecuteReadWrite", PAGE_EXECUTE_READWRITE},
};
