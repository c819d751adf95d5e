// Launching a companion program from the module's own directory.
#pragma once

#include <stdint.h>

#include "osvardi/plugin.h"
#include "platform/host_record.h"
#include "platform/module_context.h"
#include "platform/unique_resource.h"

namespace companion {

enum class Side {
    Active,   // server companion, handed the host window too
    Passive,  // client companion; a failed launch is shown to the user
};

// Where a successful launch leaves the companion: the stops look for its
// process identifier, and holding its handle keeps that identifier from
// passing to another process meanwhile. Only keep() writes there.
class LaunchedCompanion {
public:
    LaunchedCompanion(uint32_t& processId, platform::KeptHandle& process) : processId_(processId), process_(process) {}
    void keep(uint32_t processId, platform::UniqueHandle process) {
        process_.replace(static_cast<platform::UniqueHandle&&>(process));
        processId_ = processId;
    }

private:
    uint32_t& processId_;
    platform::KeptHandle& process_;
};

// The whole start of one side, on the copy of the host's record. A record that
// could not be read is refused with ERROR_INVALID_PARAMETER before anything is
// written. Otherwise HostIP is written in the caller's context; then, in the
// module's context, the side's companion beside the module is launched and kept
// in `launched`. On a failure the passive side shows the error code in the
// module's box.
void startCompanion(Side side, const platform::HostRecord<const PlugInStartInfo>& record, uint32_t hostWindow,
                    platform::ModuleState& module, LaunchedCompanion& launched);

}  // namespace companion
