// The checker's side of its window hook (first_window_hook.cpp): it hands the
// hook's record to the checked program as that program's process is created,
// installs the hook for the program's first thread while the program is still
// suspended, and tells what the hook saw there at its first top-level window.
// Nothing of it is named: no other process can find, open or make first what
// the checker and its hook share, and the hook runs in no other process.
#pragma once

#include <windows.h>

#include <string>

#include "first_window_record.h"
#include "owners.h"

namespace checker {

struct FirstWindowLook {
    FirstWindowBlock block{};  // 0 where the hook saw no first top-level window
    DWORD error = 0;
    bool laterThanAnotherThreads = false;
};

class FirstWindowWatch {
public:
    // `programWidth` 32 or 64 starts the other width's hook server, in `job`,
    // when it is not ours.
    FirstWindowWatch(int programWidth, HANDLE job);
    ~FirstWindowWatch();
    FirstWindowWatch(const FirstWindowWatch&) = delete;
    FirstWindowWatch& operator=(const FirstWindowWatch&) = delete;

    // Around the creation of the program's process, which inherits the
    // record's handle and finds its value in its environment.
    void beforeCreation();
    void afterCreation();
    // The program's process, created suspended: hooks its first thread.
    void watch(const PROCESS_INFORMATION& created);

    // Why the hook told nothing of a program's first top-level window.
    std::string whyNoLookInside() const {
        return unavailable_.empty() ? "the system did not run the check's window hook inside it" : unavailable_;
    }
    // What the hook saw at the first top-level window of that process's thread.
    FirstWindowLook lookAt(DWORD processId, DWORD threadId);

private:
    void startServer(int width, HANDLE job);
    std::string unavailable_;
    host::UniqueHandle record_;
    host::MappedView view_;
    host::UniqueLibrary ownHook_;   // this width's hook, installed from here
    HHOOK hook_ = nullptr;
    host::UniqueHandle toServer_;    // the other width's server: its input,
    host::UniqueHandle fromServer_;  // its output
    host::UniqueHandle server_;      // and its process
};

}  // namespace checker
