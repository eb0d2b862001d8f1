#pragma once
// ModuleState: what every control of the process shares, the settings object and the game
// registry reader. It lives while any control (or other user) holds a pointer into it: the
// first Acquire creates it, and an Acquire after the last user let go creates a fresh one, so a
// control created after every other one went away starts with an empty product list. Any
// thread may acquire and let go.

#include <memory>

#include "config/game_registry.h"
#include "config/registry_settings.h"

namespace tgm {

class ModuleState {
  public:
    static std::shared_ptr<ModuleState> Acquire();

    CRegistrySettings settings;
    CGameRegistry gameRegistry;
};

}  // namespace tgm
