#pragma once
// Follows the control's asynchronous operation from the calls made and the events seen, so a
// host knows when the operation it started has ended.
//
// An operation is pending from the moment an asynchronous InstallGame, UninstallGame,
// LaunchGame or LaunchGameParams is accepted (S_OK with a true out-value) until its end event
// (OnInstallEnd, OnUninstallEnd, OnGameEnd) or an OnError that ends a running operation
// (1 download, 2 launch, 4 digest, 8 no installer). OnError 5 refuses a new request and leaves
// the running one alone. The control runs one operation at a time, so there is at most one.
//
// A few failures end an operation without any event (an installer address that cannot be
// opened at all, an executable that vanished before it ran); a host bounds its wait for those
// itself (see the shell: no child process running and no event for a while).

#include <cstdint>
#include <string>
#include <vector>

#include "hosting/wire.h"

namespace tgm::hosting {

class OperationTracker {
  public:
    void OnCall(const std::string& method, const std::vector<wire::Value>& params, std::int32_t hr,
                const wire::Value& out);
    void OnEvent(const std::string& name, const std::vector<wire::Value>& args);

    bool Pending() const { return !endEvent_.empty(); }
    // "install of sample", or empty when nothing is pending.
    std::string Description() const { return description_; }

  private:
    std::string endEvent_;
    std::string description_;
};

}  // namespace tgm::hosting
