#pragma once
// The channel between the dispatcher, which holds the page port for every user of the machine,
// and each user's bridge. A bridge connects to the dispatcher's Unix socket and is registered
// for its user at once (the kernel tells the dispatcher whose connection it is); from then on
// the dispatcher gives it every page connection of that user. One bridge per user: a newer
// registration replaces the older, which is told so and gets no more pages. A bridge that goes
// is unregistered with its connection.
//
// Messages are single bytes (platform/net/descriptor_channel.h); a page comes with its socket.

#include <cstdint>

namespace tgm::handoff {

// Where the dispatcher listens for bridges (its socket unit makes it).
inline constexpr char kDispatcherSocket[] = "/run/tgm/bridges.sock";

// To a bridge, once, when it is registered: its user's pages come to it from now on.
inline constexpr char kRegistered = 'r';
// To a bridge, with the accepted connection of one of its user's pages.
inline constexpr char kPage = 'p';
// To a bridge whose user registered another bridge: no more pages come; the channel closes.
inline constexpr char kReplaced = 'x';

// The most bytes of a page's handshake request read before it is refused.
inline constexpr std::uint32_t kHeaderLimit = 8 * 1024;

}  // namespace tgm::handoff
