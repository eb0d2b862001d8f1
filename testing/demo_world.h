#pragma once
// The demo games site, for real: the demo's own server on an ephemeral port of 127.0.0.1, and the
// world demo/make_world.sh makes around it (the games of demo/games, the control and the
// streaming stand-in registered, the control's settings) in a registry folder of its own. The
// catalog's digest of "puzzle" is wrong on purpose; streamed games' installers are already in
// the streaming component's folder.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/child.h"
#include "testing/temp_dir.h"

namespace tgm::test {

class DemoWorld {
  public:
    // bigMib > 0 adds the game "big", whose installer carries that many MiB of game data.
    explicit DemoWorld(int bigMib = 0);
    ~DemoWorld();

    static std::string Tgm();
    // Runs `tgm ARGS...` to its end.
    RunResult RunTgm(const std::vector<std::string>& args) const;
    // Starts `tgm shell ARGS...` with pipes; its standard error goes to shell-stderr.txt.
    std::unique_ptr<Child> StartShell(const std::vector<std::string>& args) const;

    const std::string& url() const { return url_; }
    // Stops the site's server: later downloads find nobody listening.
    void StopServer() { server_.reset(); }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    std::string ShellErrors() const;

  private:
    // Puts environment variables back when it goes, also when the world failed to come up.
    struct SavedEnv {
        ~SavedEnv();
        void Set(const char* name, const std::string& value);
        void Unset(const char* name);
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    };

    ScopedRegistryDir registry_;
    TempDir root_;
    SavedEnv env_;
    std::unique_ptr<Child> server_;
    std::string url_;
};

}  // namespace tgm::test
