/*
 * Gets a key password from the environment variable when it is set, and otherwise opens the
 * controlling terminal, prints a prompt and reads one line with echo off. ReadHidden saves the
 * terminal modes and the SIGINT handler and restores both before it returns. A read that is given
 * up comes back as nullopt, and KeyPassword turns that into an error message naming the key file.
 */
#include "host/site/key_password.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/unique_fd.h"

namespace tgm::site {
namespace {

// NoteInterrupt sets this flag and ReadHidden clears it before reading; the read loop stops as
// soon as it is set.
volatile sig_atomic_t interrupted = 0;

void NoteInterrupt(int) { interrupted = 1; }

// Keeps writing until the whole text is out and retries on EINTR; a write that returns zero or
// fails gives false.
bool WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// One line read from the terminal with echo off; nullopt when the reading was given up. Ctrl-C
// ends the question rather than the program, so that the terminal gets its echo back.
std::optional<std::string> ReadHidden(int tty) {
    termios saved{};
    // When tty is not a terminal, its modes are neither changed nor restored, and only the line
    // reading applies.
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ICANON keeps line editing on, so the read only sees the line once Enter is pressed.
        quiet.c_lflag |= ICANON;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    struct sigaction onInterrupt {
    }, previous{};
    onInterrupt.sa_handler = NoteInterrupt;  // no SA_RESTART: the read returns
    sigemptyset(&onInterrupt.sa_mask);
    interrupted = 0;
    ::sigaction(SIGINT, &onInterrupt, &previous);

    std::string line;
    bool complete = false;
    // Reads one byte at a time so that nothing after the newline is consumed. End of input or a
    // read error leaves complete false, and the function returns nullopt.
    for (char c = 0; !interrupted;) {
        ssize_t got = ::read(tty, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (c == '\n') {
            complete = true;
            break;
        }
        line += c;
    }
    ::sigaction(SIGINT, &previous, nullptr);
    if (isTerminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
    // Writes the newline the user typed, which echo did not show, so later output starts on a
    // fresh line.
    WriteAll(tty, "\n");
    if (!complete) return std::nullopt;
    return line;
}

}  // namespace

std::optional<std::string> KeyPassword(const std::string& keyFile, std::string* error) {
    // A set variable is used as it is, even when it is empty, and the terminal is never asked.
    if (const char* given = std::getenv(kPasswordVariable)) return std::string(given);
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.valid()) {
        *error = "the secret key " + keyFile + " has a password: set " + kPasswordVariable +
                 " or run on a terminal";
        return std::nullopt;
    }
    WriteAll(tty.get(), "Password for " + keyFile + ": ");
    std::optional<std::string> password = ReadHidden(tty.get());
    if (!password) *error = "no password was given for the secret key " + keyFile;
    return password;
}

}  // namespace tgm::site
