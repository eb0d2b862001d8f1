#pragma once
// Waiting in tests for what another thread or process brings about, with a bound.

#include <chrono>
#include <thread>

namespace tgm::test {

// True once condition holds, checked every 20 ms; false when limit passed first.
template <typename Condition>
bool Eventually(Condition condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace tgm::test
