#pragma once
// A plain WebSocket client for the bridge's tests (Boost.Beast, synchronous): it can send what
// a browser never would (no Origin, a forged Host, binary frames, huge or deep messages).
// Every read is bounded, so a silent bridge fails the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tgm::test {

using Json = nlohmann::json;

struct Handshake {
    std::uint16_t port = 0;
    std::string target = "/?productid=demo";
    std::optional<std::string> origin = std::string("http://play.localhost:8000");
    std::string host;  // empty: 127.0.0.1:PORT
};

class WsClient {
  public:
    // Connects and upgrades. On a refused handshake gives null and *status the HTTP status
    // (0 when no answer came).
    static std::unique_ptr<WsClient> Open(const Handshake& h, int* status = nullptr);
    ~WsClient();

    bool SendText(const std::string& text);
    // One text message in frames of frame bytes; stops early (false) once the bridge has
    // answered, so that its close frame can still be read.
    bool SendTextInFrames(const std::string& text, std::size_t frame);
    bool SendBinary(const std::string& bytes);
    bool Ping();

    // The next message as JSON; nullopt when the connection closed or nothing came in time.
    std::optional<Json> Next(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Sends a request and reads up to its answer; events on the way are kept.
    Json Call(const Json& id, const std::string& method, Json params = Json::array());
    // Events read so far (kept by Call), then up to and including the first named name.
    std::vector<Json> EventsThrough(const std::string& name);

    // The close code the bridge sent, once Next has seen the close; 0 before.
    int closeCode() const { return closeCode_; }
    const std::string& closeReason() const { return closeReason_; }
    bool closed() const { return closed_; }
    void Close();
    // Drops the connection without a close frame.
    void Drop();
    // Pongs received for our pings.
    int pongs() const;

  private:
    struct Impl;
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::vector<Json> events_;
    int closeCode_ = 0;
    std::string closeReason_;
    bool closed_ = false;
};

// A plain HTTP GET to the bridge; the status, 0 when no answer.
int PlainGet(std::uint16_t port, const std::string& target);

}  // namespace tgm::test
