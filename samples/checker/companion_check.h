// The companion checker: a companion program tried against the real module, one
// verdict per clause of the companion contract.
#pragma once

#include <windows.h>

#include <string>

namespace checker {

struct CompanionCheck {
    std::string program;     // the program to try, named as its side's companion in a scratch folder
    std::string modulePath;  // the module copied beside it
    bool active = true;      // the side it serves: active (server companion) or passive (client companion)
    DWORD timeoutMs = 5000;      // how long it may take to come up
    DWORD stopTimeoutMs = 5000;  // how long it may take to end after a stop request
};

// Prints a PASS, FAIL or WARN line for each clause. 0 when every clause passes,
// 1 when one does not, 2 when the check could not be made at all.
int runCompanionCheck(const CompanionCheck& check);

}  // namespace checker
