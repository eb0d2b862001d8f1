#pragma once
// One page: its WebSocket connection. Request messages go to the page's control thread;
// responses, events and errors come back through one write queue, in the order the control
// thread gave them. A read is always pending, so pings are answered whatever the control does.

#include <deque>
#include <memory>
#include <string>

#include "bridge/net.h"
#include "bridge/prefixed_stream.h"
#include "bridge/shared_state.h"

namespace tgm::bridge {

class PageSession : public std::enable_shared_from_this<PageSession> {
  public:
    // read: what came from the page beyond its upgrade request, read before anything else.
    PageSession(tcp::socket&& socket, std::string read, std::shared_ptr<SharedState> state,
                std::string who);
    ~PageSession();  // ends the page: its control is released

    // Completes the handshake of req and starts the page's control.
    void Run(http::request<http::empty_body> req, hosting::HostOptions options);
    // Queues one message for the page.
    void Send(std::string line);
    // Closes with a close frame once what is queued has gone out.
    void Close(websocket::close_reason reason);

  private:
    void OnAccept(beast::error_code ec);
    void DoRead();
    void OnRead(beast::error_code ec, std::size_t bytes);
    void DoWrite();
    void OnWrite(beast::error_code ec, std::size_t bytes);
    void DoClose();
    void OnClose(beast::error_code ec);
    // Too much waits for a page that does not read: its control goes now, its socket soon.
    void Overflow();

    websocket::stream<PrefixedStream> ws_;
    beast::flat_buffer buffer_;
    std::shared_ptr<SharedState> state_;
    std::string who_;  // "page 3 (http://play.localhost:8080/ at 127.0.0.1:50123)"
    std::uint64_t page_ = 0;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;  // bytes in queue_
    net::steady_timer drop_;
    bool accepted_ = false;
    bool overflowed_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool closeSent_ = false;
    websocket::close_reason closeReason_;
};

}  // namespace tgm::bridge
