#pragma once
// The names the bridge's network code uses from Boost.Beast and Boost.Asio; private to bridge/.

#include "handoff/net.h"

namespace tgm::bridge {

namespace beast = handoff::beast;
namespace http = handoff::http;
namespace websocket = handoff::websocket;
namespace net = handoff::net;
using handoff::Describe;
using handoff::tcp;
using handoff::unix_stream;
using handoff::View;

}  // namespace tgm::bridge
