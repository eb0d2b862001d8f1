#pragma once
// How the bridge runs: its limits, its own version, and the product of a page that names none.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "handoff/protocol.h"

namespace tgm::bridge {

inline constexpr std::uint16_t kDefaultPort = 47617;
// Where the package's dispatcher takes the bridges' registrations.
using handoff::kDispatcherSocket;

struct Settings {
    std::uint16_t port = kDefaultPort;  // 0: the system picks one (both addresses share it)
    // The dispatcher's socket: when set, pages come from the dispatcher and the bridge listens
    // on no port of its own.
    std::string dispatcher;
    std::string version;  // the bridge's own, for the hello
    std::size_t maxPages = 64;
    std::size_t maxMessage = 1u << 20;  // bytes of one request message
    // Bytes of answers and events waiting to be written to one page: past it the page, which
    // does not read them, is closed with 1008.
    std::size_t maxQueued = 1u << 20;
    // From the connection to the end of its WebSocket handshake; also bounds a closing handshake.
    std::chrono::seconds handshakeTimeout{10};
    // A page from which nothing came for this long (not even the answer to the ping sent at half
    // of it) is closed and frees its slot.
    std::chrono::seconds idleTimeout{300};
    // How long an exit waits for a page's control that is inside a call (a running game).
    std::chrono::seconds exitGrace{5};
};

}  // namespace tgm::bridge
