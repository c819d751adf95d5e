// The checked program's own console output, kept apart from the verdicts: the
// program writes into a pipe of ours, and each of its lines is printed as a line
// of its own, so that no verdict shares a line with a prompt it left unfinished.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace checker {

class ProgramOutput {
public:
    ProgramOutput();
    ~ProgramOutput();
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;

    // While one lives, this process's standard output and error are the pipe,
    // and a program started then (the module starts it with our inheritable
    // handles) inherits them.
    class Lent {
    public:
        explicit Lent(ProgramOutput& output);
        ~Lent();
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;

    private:
        HANDLE output_;
        HANDLE error_;
    };

    // Prints what is left once the program has ended, an unfinished line too.
    void finish();

private:
    void read();
    void print(bool all);
    // Where the program's lines go: this process's own output, taken before
    // any lending, so that no relayed line is read back from the pipe.
    HANDLE relayTo_ = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE readEnd_ = nullptr;
    HANDLE writeEnd_ = nullptr;
    std::string pending_;
    std::atomic<bool> finishing_{false};
    std::thread reader_;
};

}  // namespace checker
