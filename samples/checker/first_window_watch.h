// The checker's side of its window hook (first_window_hook.cpp): installed
// before the module can start the program, it tells for each process what the
// hook saw there at that process's first top-level window.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "first_window_table.h"
#include "owners.h"

namespace checker {

class FirstWindowWatch {
public:
    // `programWidth` 32 or 64 adds the hook of that width when it is not ours.
    explicit FirstWindowWatch(int programWidth);
    ~FirstWindowWatch();
    FirstWindowWatch(const FirstWindowWatch&) = delete;
    FirstWindowWatch& operator=(const FirstWindowWatch&) = delete;

    // Why the hook told nothing of a program's first top-level window.
    std::string whyNoLookInside() const {
        return unavailable_.empty() ? "the system did not run the check's window hook inside it" : unavailable_;
    }
    // The block as the hook found it at the first top-level window of the
    // process, or 0 when it saw none there.
    FirstWindowBlock blockAtFirstWindow(DWORD processId, DWORD* error = nullptr) const;

private:
    void hookAndPump(HANDLE installed);
    void watchOtherWidth(int width);
    std::string unavailable_;
    host::UniqueHandle otherDone_;     // set to end the other width's hook
    host::UniqueHandle otherProcess_;  // the rundll32 that serves it
    host::UniqueHandle table_;
    host::MappedView view_;
    DWORD hookThreadId_ = 0;
    std::thread hookThread_;
};

}  // namespace checker
