#pragma once
// The page bridge: hosts one control per page that connects over a WebSocket on the loopback
// interface, until SIGTERM or SIGINT.

#include <string>
#include <vector>

#include "bridge/process_env.h"
#include "bridge/settings.h"

namespace tgm::bridge {

// Listens on activated (when given) or on 127.0.0.1 and [::1] at settings.port, and serves
// until a signal ends it. Returns the exit code; *error says why it could not start.
int RunBridge(const Settings& settings, const std::vector<ActivatedSocket>& activated,
              std::string* error);

}  // namespace tgm::bridge
