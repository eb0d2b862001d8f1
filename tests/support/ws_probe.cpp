// A page's WebSocket handshake over a plain socket, for tests that run it as another user or
// need bytes no client library sends: the upgrade request and, optionally, a first request
// message in the same write.
//
//   ws_probe ADDRESS PORT ORIGIN [REQUEST]
//
// Prints what came back, one line each: "status N" for an answer other than 101, "message TEXT"
// for each text message, "close CODE REASON" for a close frame, then "end". Stops after the
// close, the end of the connection, 15 s, or the first message (the answer to REQUEST when one
// was sent).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds one client frame with FIN set, masked as clients must be; payloads under 126 bytes use
// the 7-bit length, longer ones the 126 marker and a 16-bit big-endian length, e.g. 300 bytes
// gives 0xFE 0x01 0x2C.
std::string MaskedTextFrame(const std::string& text, unsigned char opcode = 0x1) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(text.size() >> 8);
        frame += static_cast<char>(text.size() & 0xff);
    }
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // Each payload byte is XORed with the mask byte at its index mod 4.
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    return frame;
}

int Connect(const char* address, int port) {
    // A colon marks an IPv6 literal; no names are resolved, only numeric addresses parsed.
    const bool v6 = std::strchr(address, ':') != nullptr;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage at{};
    socklen_t len;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(at);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, address, &a.sin6_addr);
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(at);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        len = sizeof a;
    }
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&at), len) != 0) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ws_probe ADDRESS PORT ORIGIN [REQUEST]\n");
        // Exit 2 for bad usage; every path after this one prints end last, so a reader can wait
        // for that line.
        return 2;
    }
    const std::string address = argv[1];
    const int fd = Connect(argv[1], std::atoi(argv[2]));
    if (fd < 0) {
        std::printf("cannot connect\nend\n");
        return 1;
    }
    const std::string host =
        (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + argv[2];
    std::string out = "GET /?productid=demo HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      "Origin: " +
                      argv[3] + "\r\n\r\n";
    const bool request = argc > 4;
    // Appending the request frame puts it in the same send as the upgrade, before any answer is
    // seen.
    if (request) out += MaskedTextFrame(argv[4]);
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        std::printf("cannot send\nend\n");
        return 1;
    }

    // One 15 s deadline covers the whole read; each poll waits only for what is left of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string in;
    bool upgraded = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error ends the loop just as the deadline does.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char chunk[65536];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        // Zero bytes means the server closed the connection.
        if (got <= 0) break;
        in.append(chunk, static_cast<std::size_t>(got));
        if (!upgraded) {
            const auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            // The status is read after the first space of the status line, e.g. "HTTP/1.1 101 ..."
            // gives 101.
            const int status = std::atoi(in.c_str() + in.find(' ') + 1);
            if (status != 101) {
                std::printf("status %d\nend\n", status);
                return 0;
            }
            upgraded = true;
            // Bytes after the blank line may already be frames and are parsed in this same pass.
            in.erase(0, end + 4);
        }
        // Whole frames from the server (never masked).
        while (in.size() >= 2) {
            const unsigned opcode = static_cast<unsigned char>(in[0]) & 0x0f;
            // 7-bit length, where 126 means a 16-bit and 127 a 64-bit big-endian length follows.
            std::size_t length = static_cast<unsigned char>(in[1]) & 0x7f, head = 2;
            if (length == 126) {
                if (in.size() < 4) break;
                length =
                    (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
                head = 4;
            } else if (length == 127) {
                if (in.size() < 10) break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
                head = 10;
            }
            // An incomplete frame stays in the buffer until more bytes arrive.
            if (in.size() < head + length) break;
            const std::string payload = in.substr(head, length);
            in.erase(0, head + length);
            if (opcode == 0x8) {
                // Close code from the first two payload bytes, big-endian, or 0 when absent; e.g.
                // 0x03 0xE8 gives 1000.
                const int code = payload.size() >= 2
                                     ? (static_cast<unsigned char>(payload[0]) << 8) |
                                           static_cast<unsigned char>(payload[1])
                                     : 0;
                std::printf("close %d %s\nend\n", code,
                            payload.size() > 2 ? payload.c_str() + 2 : "");
                // Echoes the close code back in a masked close frame before exiting.
                const std::string reply = MaskedTextFrame(payload.substr(0, 2), 0x8);
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                return 0;
            }
            // Other opcodes, such as ping or binary, are dropped without a line.
            if (opcode != 0x1) continue;
            std::printf("message %s\n", payload.c_str());
            // With a request sent, a message containing "hello" is taken as a greeting and reading
            // goes on to the answer; any other message ends the run.
            if (!request || payload.find("\"hello\"") == std::string::npos) {
                std::printf("end\n");
                return 0;
            }
        }
    }
    std::printf("end\n");
    close(fd);
    return 0;
}
