#pragma once
// The page bridge: hosts one control per page that connects over a WebSocket on the loopback
// interface, until SIGTERM or SIGINT.

#include <string>
#include <vector>

#include "bridge/settings.h"
#include "platform/net/listening.h"

namespace tgm::bridge {

// Serves the pages the dispatcher hands over when settings.dispatcher names its socket; else
// listens on activated (when given) or on 127.0.0.1 and [::1] at settings.port. Serves until a
// signal ends it (or, with the dispatcher, until the dispatcher's socket is gone or another
// bridge of the user takes over). Returns the exit code; *error says why it could not start.
int RunBridge(const Settings& settings, const std::vector<sockets::ActivatedSocket>& activated,
              std::string* error);

}  // namespace tgm::bridge
