#pragma once
// How the bridge runs: its limits, its own version, and the product of a page that names none.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tgm::bridge {

inline constexpr std::uint16_t kDefaultPort = 47617;

struct Settings {
    std::uint16_t port = kDefaultPort;  // 0: the system picks one (both addresses share it)
    std::string version;                // the bridge's own, for the hello
    std::size_t maxPages = 64;
    std::size_t maxMessage = 1u << 20;  // bytes of one request message
    std::chrono::seconds handshakeTimeout{10};
    // How long an exit waits for a page's control that is inside a call (a running game).
    std::chrono::seconds exitGrace{5};
};

}  // namespace tgm::bridge
