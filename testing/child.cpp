/*
 * Starts test programs with posix_spawn and talks to them over pipes. Run starts a program with
 * empty standard input and reads its standard output on the calling thread and its standard error
 * on a second thread, both up to one shared deadline, then reaps it. Child keeps the write end of
 * the input pipe and the read end of the output pipe. ReadLine splits buffered output at newlines.
 * Wait reaps the process and forgets its pid, so the destructor only kills a child nobody waited
 * for.
 */
#include "testing/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tgm::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each descriptor is dup2'd onto 0, 1 or 2 in the child; the pipe ends themselves were opened with
// O_CLOEXEC, so only these copies survive the exec. Throws when posix_spawn fails.
pid_t Spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: argv[0] is taken as a path and PATH is never searched.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Polls every 10 ms without blocking. Returns the exit code, or -1 for a death by signal, a
// waitpid error other than EINTR, or a passed deadline. Past the deadline the child is SIGKILLed
// and reaped so it does not stay a zombie.
int WaitPid(pid_t pid, Clock::time_point deadline) {
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads fd to its end into text, giving up at the deadline.
void Drain(int fd, std::string& text, Clock::time_point deadline) {
    char buf[65536];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error ends the drain; the text read so far stays.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
        ssize_t n = read(fd, buf, sizeof buf);
        // Zero means every write end is closed, which is why Run closes its own copies before
        // draining.
        if (n <= 0) return;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    pid_t pid = Spawn(argv, in[0], out[1], err[1]);
    // Closing both input ends at once gives the child an immediate end of input. Closing out[1]
    // and err[1] lets Drain see end of file when the child exits instead of waiting out the
    // deadline.
    close(in[0]);
    close(in[1]);
    close(out[1]);
    close(err[1]);
    RunResult r;
    const auto deadline = Clock::now() + limit;
    // Standard error is drained at the same time, so a child that fills the error pipe cannot
    // block while only standard output is being read.
    std::thread errReader([&] { Drain(err[0], r.err, deadline); });
    Drain(out[0], r.out, deadline);
    errReader.join();
    close(out[0]);
    close(err[0]);
    // Uses the same deadline as the drains, so the whole Run takes about limit at most, plus the
    // kill.
    r.exitCode = WaitPid(pid, deadline);
    return r;
}

Child::Child(const std::vector<std::string>& argv, const std::string& errFile) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    // With an empty errFile, standard error shares the output pipe and its lines are interleaved
    // with ReadLine's.
    int err = out[1];
    if (!errFile.empty()) {
        // Opened for appending, so several children given the same file add to it rather than
        // overwrite it.
        err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (err < 0) throw std::runtime_error("cannot open " + errFile);
    }
    pid_ = Spawn(argv, in[0], out[1], err);
    close(in[0]);
    close(out[1]);
    if (err != out[1]) close(err);
    in_ = in[1];
    out_ = out[0];
}

Child::~Child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
}

// Retries partial writes and EINTR; any other write error gives false.
bool Child::WriteLine(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    while (left) {
        ssize_t n = write(in_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void Child::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

std::optional<std::string> Child::ReadLine(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        // Buffered complete lines are returned even after end of output or past the deadline. A
        // final piece with no newline is never returned.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (eof_) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A poll timeout or error loops back so that the deadline check above decides.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            eof_ = true;
        else
            buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

int Child::Wait(std::chrono::seconds limit) {
    int code = WaitPid(pid_, Clock::now() + limit);
    // Cleared whether or not the child ended normally, since WaitPid has reaped or killed it
    // either way; the destructor then leaves this pid alone.
    pid_ = -1;
    return code;
}

}  // namespace tgm::test
