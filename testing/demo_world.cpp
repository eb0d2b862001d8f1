/*
 * Builds the demo world for end-to-end tests. It points the stream, temp, cache and runtime
 * folders into a fresh temp root, starts the demo site server, waits for the port it writes, then
 * runs make_world.sh against that URL. SavedEnv records every environment change and undoes them
 * in reverse order when the world is destroyed. RunTgm and StartShell start the built tgm, which
 * inherits that environment.
 */
#include "testing/demo_world.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "testing/built_paths.h"

namespace tgm::test {
namespace {

// Any nonzero exit code, including -1 for a kill or a timeout, throws with both output streams in
// the message.
void Require(const RunResult& r, const std::string& what) {
    if (r.exitCode != 0)
        throw std::runtime_error(what + " failed (" + std::to_string(r.exitCode) + "): " + r.out +
                                 r.err);
}

}  // namespace

std::string DemoWorld::Tgm() { return built::kTgm; }

void DemoWorld::SavedEnv::Set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    // Records the value before the change, or its absence, so the destructor can restore it.
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
}

void DemoWorld::SavedEnv::Unset(const char* name) {
    const char* old = getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    unsetenv(name);
}

DemoWorld::SavedEnv::~SavedEnv() {
    // Reverse order makes a name changed twice end at its first value. Example: X unset, Set X=a,
    // then Set X=b saves (X, none) then (X, a); undoing sets X=a, then unsets X.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

DemoWorld::DemoWorld(int bigMib) {
    std::filesystem::create_directories(root_ / "tmp");
    // Set before anything is started, so the server and make_world.sh inherit these values through
    // the process environment.
    env_.Set("TGM_STREAM_DIR", path("stream"));
    env_.Set("TMPDIR", path("tmp"));
    env_.Set("XDG_CACHE_HOME", path("cache"));
    env_.Set("XDG_RUNTIME_DIR", path("run"));
    // What the commands read when no option is given: keep them out of the tests' way.
    env_.Unset("TGM_PAGE");
    env_.Unset("TGM_PRODUCTID");

    std::filesystem::create_directories(root_ / "site");
    server_ =
        std::make_unique<Child>(std::vector<std::string>{built::kDemoSite, "--root", path("site"),
                                                         "--port-file", path("port")},
                                path("server-stderr.txt"));
    std::string port;
    // Up to 1000 reads 10 ms apart, about ten seconds; an empty read counts as not written yet.
    for (int i = 0; i < 1000 && port.empty(); ++i) {
        port = ReadFile(root_ / "port");
        if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (!port.empty() && (port.back() == '\n')) port.pop_back();
    if (port.empty()) throw std::runtime_error("the demo site server did not start");
    url_ = "http://127.0.0.1:" + port;

    // Run through /bin/sh, so the script needs no execute permission.
    Require(Run({"/bin/sh", built::kMakeWorld, "--dir", root_.str(), "--url", url_, "--tgm", Tgm(),
                 "--wrong-digest", "puzzle", "--big-mib", std::to_string(bigMib)}),
            "make_world.sh");
}

// Stops the server first; after StopServer the pointer is already empty and reset does nothing.
DemoWorld::~DemoWorld() { server_.reset(); }

RunResult DemoWorld::RunTgm(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{Tgm()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

std::unique_ptr<Child> DemoWorld::StartShell(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{Tgm(), "shell"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Every shell of this world appends its errors to the same file, which ShellErrors reads back.
    return std::make_unique<Child>(argv, path("shell-stderr.txt"));
}

std::string DemoWorld::ShellErrors() const { return ReadFile(root_ / "shell-stderr.txt"); }

}  // namespace tgm::test
