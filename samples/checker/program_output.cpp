#include "program_output.h"

#include "output.h"

namespace checker {

ProgramOutput::ProgramOutput() {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(&readEnd_, &writeEnd_, &inheritable, 0)) {
        readEnd_ = writeEnd_ = nullptr;
        return;
    }
    SetHandleInformation(readEnd_, HANDLE_FLAG_INHERIT, 0);  // only the write end goes to the program
    reader_ = std::thread([this] { read(); });
}

ProgramOutput::~ProgramOutput() {
    finish();
    if (readEnd_ != nullptr) CloseHandle(readEnd_);
}

ProgramOutput::Lent::Lent(ProgramOutput& output)
    : output_(GetStdHandle(STD_OUTPUT_HANDLE)), error_(GetStdHandle(STD_ERROR_HANDLE)) {
    if (output.writeEnd_ == nullptr) return;
    SetStdHandle(STD_OUTPUT_HANDLE, output.writeEnd_);
    SetStdHandle(STD_ERROR_HANDLE, output.writeEnd_);
}

ProgramOutput::Lent::~Lent() {
    SetStdHandle(STD_OUTPUT_HANDLE, output_);
    SetStdHandle(STD_ERROR_HANDLE, error_);
}

// Polls rather than blocks: a program's own children may hold the pipe open
// long after the program has ended.
void ProgramOutput::read() {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &available, nullptr)) break;  // every writer is gone
        if (available == 0) {
            if (finishing_) break;
            Sleep(20);
            continue;
        }
        char bytes[512];
        DWORD read = 0;
        if (!ReadFile(readEnd_, bytes, sizeof bytes < available ? sizeof bytes : available, &read, nullptr)) break;
        pending_.append(bytes, read);
        print(false);
    }
}

// A line ends at a line feed, a carriage return or both; an empty line is not
// relayed, so each relayed line holds something the program wrote.
void ProgramOutput::print(bool all) {
    size_t end;
    while ((end = pending_.find_first_of("\r\n")) != std::string::npos || (all && !pending_.empty())) {
        const std::string line = pending_.substr(0, end);
        size_t next = end == std::string::npos ? pending_.size() : end + 1;
        // A carriage return at the end of what has come may be half of a pair.
        if (end != std::string::npos && pending_[end] == '\r') {
            if (next == pending_.size() && !all) break;
            if (next < pending_.size() && pending_[next] == '\n') ++next;
        }
        pending_.erase(0, next);
        if (!line.empty()) host::sayOn(relayTo_, "  the program wrote: " + line);
    }
}

void ProgramOutput::finish() {
    if (writeEnd_ != nullptr) {
        CloseHandle(writeEnd_);  // ours; the program holds its own copy
        writeEnd_ = nullptr;
    }
    finishing_ = true;
    if (reader_.joinable()) reader_.join();
    print(true);
}

}  // namespace checker
