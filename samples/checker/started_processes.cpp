#include "started_processes.h"

#include "companion_process.h"

namespace checker {

StartedProcesses::StartedProcesses()
    : job_(CreateJobObjectA(nullptr, nullptr)), port_(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {
    if (!job_ || !port_) return;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job_.get(), port_.get()};
    // Children join the job of their parent; this process's own arrival is
    // the first message, taken away here.
    if (SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation, &association,
                                sizeof association) &&
        AssignProcessToJobObject(job_.get(), GetCurrentProcess())) {
        joined_ = true;
        firstSinceLastCall(nullptr);
    }
}

DWORD StartedProcesses::firstSinceLastCall(const char* fileName) {
    if (!joined_) return fileName == nullptr ? 0 : host::findStartedCompanion(fileName);
    DWORD first = 0;
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    while (port_ && GetQueuedCompletionStatus(port_.get(), &message, &key, &detail, 0)) {
        // For a job's messages the last value is the process identifier.
        const DWORD processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
        if (message == JOB_OBJECT_MSG_NEW_PROCESS && first == 0 && processId != GetCurrentProcessId()) first = processId;
    }
    return first;
}

}  // namespace checker
