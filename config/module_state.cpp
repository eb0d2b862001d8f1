#include "config/module_state.h"

#include <mutex>

namespace tgm {
namespace {

std::mutex g_stateLock;
// Not owning: the users' pointers decide how long the state lives.
std::weak_ptr<ModuleState> g_state;

}  // namespace

std::shared_ptr<ModuleState> ModuleState::Acquire() {
    // Controls of pages on different threads may come and go at once.
    std::lock_guard guard(g_stateLock);
    std::shared_ptr<ModuleState> state = g_state.lock();
    if (!state) {
        state = std::make_shared<ModuleState>();
        g_state = state;
    }
    return state;
}

// Each pointer shares the ownership of the whole state.
std::shared_ptr<CRegistrySettings> CRegistrySettings::Acquire() {
    std::shared_ptr<ModuleState> state = ModuleState::Acquire();
    return {state, &state->settings};
}

std::shared_ptr<CGameRegistry> CGameRegistry::Acquire() {
    std::shared_ptr<ModuleState> state = ModuleState::Acquire();
    return {state, &state->gameRegistry};
}

}  // namespace tgm
