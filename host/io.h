#pragma once
// The few system services a host of the control needs around its event loop: reading request
// lines from a descriptor, writing protocol lines, waiting on several descriptors at once, and
// telling whether child processes are still running. The only file of host/ that calls the
// system directly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"

namespace tgm::host::io {

// Splits what a descriptor delivers into lines ("\n", an optional "\r" before it dropped).
// A line longer than the limit is skipped whole and reported as too long.
class LineReader {
  public:
    explicit LineReader(int fd, std::size_t maxLine = 64u << 20);

    struct Line {
        std::string text;
        bool tooLong = false;
    };

    // Reads what is available now (call when the descriptor is readable) and appends the
    // complete lines to out. At end of input a last unterminated line is delivered too.
    void ReadAvailable(std::vector<Line>& out);
    bool AtEnd() const { return end_; }
    int fd() const { return fd_; }

  private:
    int fd_;
    std::size_t maxLine_;
    std::string partial_;
    bool skipping_ = false;
    bool end_ = false;
};

// Where protocol lines go. Moves the process's standard output to a private descriptor and
// points descriptor 1 at standard error, so that what child processes (installers, games)
// print can never mix into the protocol stream.
class ProtocolOut {
  public:
    ProtocolOut();
    ~ProtocolOut();
    ProtocolOut(const ProtocolOut&) = delete;
    ProtocolOut& operator=(const ProtocolOut&) = delete;

    // Writes the line and a newline; false once the reader has gone away.
    bool WriteLine(const std::string& line);
    bool broken() const { return broken_; }

  private:
    // The private copy of standard output; empty when none could be made, and lines then go
    // to descriptor 1 itself.
    UniqueFd fd_;
    bool broken_ = false;
};

// Waits until one of fds is readable or the timeout passes (none: no limit). Gives the
// readable descriptors; empty on time-out or interruption.
std::vector<int> WaitReadable(const std::vector<int>& fds,
                              std::optional<std::chrono::milliseconds> timeout);

// True when a process whose parent is this process still runs (a game, an installer).
bool HasRunningChildren();

// From the call on, Ctrl-C (SIGINT) no longer ends the process: Interrupted() tells it came.
void CatchInterrupts();
bool Interrupted();

// Sets a variable of this process's environment, which the control it loads reads.
void SetEnvironment(const std::string& name, const std::string& value);

// Loads the shared library at path and calls its export `HRESULT entry()` (DllRegisterServer,
// DllUnregisterServer). False with *error set when it can't be loaded or lacks the export.
bool CallModuleEntry(const std::string& path, const char* entry, std::int32_t* hr,
                     std::string* error);

// Connects to 127.0.0.1:port, sends request and gives what the peer answered by the time it
// closed, `complete` said the answer is whole, or the time-out passed for the whole exchange;
// nullopt when nothing accepted the connection in time.
std::optional<std::string> ExchangeOnLoopback(
    std::uint16_t port, const std::string& request, std::chrono::milliseconds timeout,
    const std::function<bool(const std::string&)>& complete);

bool IsTerminal(int fd);
// Columns of the terminal on fd, or 0 when it is not a terminal.
int TerminalColumns(int fd);

}  // namespace tgm::host::io
