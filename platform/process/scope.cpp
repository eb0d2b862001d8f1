/*
 * Decides whether a game is launched inside a transient scope of the user's service manager.
 * ScopeRunner finds an absolute systemd-run on the search path, and only when the manager's
 * private socket exists. ScopeRunnerWorks runs a probe of that runner on /bin/true once per
 * runner. It caches the verdict and the first line of the runner's error output in a table that
 * lives for the whole process. ScopeProblem reports the message from the latest check.
 * ScopeUnitName and ScopeCommand build the unit and argv used both by the probe and by a real
 * launch.
 */
#include "platform/process/scope.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/base/unique_fd.h"

namespace tgm::process {
namespace {

// A unit name holds at most 255 characters; a game's part is kept well below.
constexpr std::size_t kNameLimit = 64;

constexpr auto kProbeTime = std::chrono::seconds(5);

struct ProbeResult {
    bool works = false;
    std::string problem;
};

// Runs the runner's scope of /bin/true and keeps the first line it wrote to its error output.
ProbeResult Probe(const std::string& runner) {
    int pipeFds[2];
    // Both ends are close-on-exec; the child keeps the write end only as fd 2, because the dup2
    // copy does not inherit that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {false, "no pipe for " + runner};
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    std::vector<std::string> args =
        ScopeCommand(runner, "tgm-probe-" + std::to_string(::getpid()) + ".scope", "/bin/true", {});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed now, or read would never see end-of-file after the
    // child exits.
    writeEnd.reset();
    if (spawned != 0) return {false, runner + " could not start"};

    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + kProbeTime;
    bool timedOut = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{readEnd.get(), POLLIN, 0};
        // An expired deadline skips poll and counts as a timeout.
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        // A poll error other than EINTR is treated the same as a timeout: the child is killed and
        // reported as silent.
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        char buffer[512];
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End-of-file or a read error stops reading; the child's status then decides the result.
        if (got <= 0) break;
        // At most 4096 bytes plus one chunk are kept, yet the loop keeps draining so that a noisy
        // child never blocks on a full pipe.
        if (said.size() < 4096) said.append(buffer, static_cast<std::size_t>(got));
    }
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    // The child is always waited for, killed or not, so the probe leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) return {false, runner + " gave no answer within 5 s"};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, {}};
    // Only the first line is reported: output "a\nb" gives "RUNNER failed: a", and no output gives
    // "RUNNER failed".
    std::string line = said.substr(0, said.find('\n'));
    return {false, runner + " failed" + (line.empty() ? "" : ": " + line)};
}

// What this process has found out about runners.
struct Probes {
    std::mutex lock;
    std::map<std::string, ProbeResult> tried;
    std::string lastProblem;
};

// Never destroyed: a page's control may still be starting a game while the process exits.
Probes& TheProbes() {
    // Allocated and deliberately never freed, so there is no destruction order at exit to worry
    // about.
    static auto* const probes = new Probes;
    return *probes;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ScopeRunner(const char* runtimeDir, const char* searchPath) {
    if (runtimeDir == nullptr || *runtimeDir != '/' || searchPath == nullptr) return {};
    struct stat st {};
    // The existence of this socket is the only test for whether the user's manager runs.
    if (::stat((std::string(runtimeDir) + "/systemd/private").c_str(), &st) != 0) return {};
    std::string_view rest = searchPath;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // Only absolute folders: a game must not start through a runner of the current folder.
        if (folder.starts_with('/')) {
            std::string candidate = std::string(folder) + "/systemd-run";
            if (IsExecutableFile(candidate)) return candidate;
        }
        // An empty entry, as in "/usr/bin::bin", is skipped like the relative "bin": only
        // /usr/bin/systemd-run is ever checked.
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

bool ScopeRunnerWorks(const std::string& runner) {
    Probes& probes = TheProbes();
    std::lock_guard guard(probes.lock);
    auto it = probes.tried.find(runner);
    // The probe runs while the lock is held, so other callers wait up to 5 s; failures are cached
    // too and are never retried.
    if (it == probes.tried.end()) it = probes.tried.emplace(runner, Probe(runner)).first;
    // The problem is refreshed on every call, cached or not, so ScopeProblem follows the latest
    // runner checked.
    probes.lastProblem = it->second.problem;
    return it->second.works;
}

std::string ScopeProblem() {
    Probes& probes = TheProbes();
    std::lock_guard guard(probes.lock);
    return probes.lastProblem;
}

std::string ScopeUnitName(std::string_view name, std::string_view unique) {
    std::string unit = "tgm-game-";
    // The name is cut to 64 characters before replacement; "My Game!" with unique "7" gives
    // "tgm-game-My_Game_-7.scope".
    for (char c : name.substr(0, kNameLimit)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        unit += kept ? c : '_';
    }
    return unit + "-" + std::string(unique) + ".scope";
}

std::vector<std::string> ScopeCommand(const std::string& runner, const std::string& unit,
                                      const std::string& program,
                                      const std::vector<std::string>& arguments) {
    // "--" ends the runner's options, so a program path that starts with "-" is not read as one.
    std::vector<std::string> command{runner,      "--user",  "--scope", "--unit=" + unit,
                                     "--collect", "--quiet", "--",      program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace tgm::process
