// Transient scopes for games: when one is used, the command that makes it, and a child started
// through a runner that does what `systemd-run --scope` does (records its arguments, then
// becomes the program). A real scope needs the user's service manager, which the test machines
// do not run; the package test makes real ones.

#include "platform/process/scope.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/process/process.h"
#include "testing/temp_dir.h"
#include "tests/platform/process/child_exit.h"
#include "tests/support/script_file.h"

namespace tgm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

// Sets an environment variable for the test's length.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class ScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "run/systemd");
        ASSERT_TRUE(test::WriteFile(dir_ / "run/systemd/private", ""));
        fs::create_directories(dir_ / "idle");  // a runtime folder without the manager
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "plain");
        fs::create_directories(dir_ / "folder/systemd-run");
        // Records its arguments, then runs what follows "--" in its own place, as --scope does.
        test::WriteScript(dir_ / "bin/systemd-run",
                          "printf '%s\\n' \"$@\" > '" + (dir_ / "runner-args").string() +
                              "'\nwhile [ \"$1\" != -- ]; do shift; done\n"
                              "shift\nexec \"$@\"\n");
        test::WriteScript(dir_ / "plain/systemd-run", "exit 1\n", 0644);
        // Makes no scope, as a manager that may not move the caller's processes answers.
        fs::create_directories(dir_ / "refusing");
        test::WriteScript(dir_ / "refusing/systemd-run",
                          "echo 'Job failed. See \"journalctl -xe\" for details.' >&2\nexit 1\n");
    }

    // The cases that change folder go back, for the cases after them.
    void TearDown() override { ASSERT_EQ(0, chdir(cwd_.c_str())); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    const fs::path cwd_ = fs::current_path();
    TempDir dir_;
};

TEST_F(ScopeTest, AScopeOnlyWhereTheUsersManagerRunsAndItsRunnerIsFound) {
    struct Case {
        std::optional<std::string> runtime;
        std::string path;
        std::string runner;
    };
    const std::string runner = Path("bin") + "/systemd-run";
    for (const Case& c : {
             Case{Path("run"), Path("bin"), runner},
             Case{Path("run"),
                  "/nonexistent:" + Path("plain") + ":" + Path("folder") + ":" + Path("bin"),
                  runner},                          // not executable, a folder: passed over
             Case{Path("idle"), Path("bin"), ""},   // no manager
             Case{std::nullopt, Path("bin"), ""},   // no runtime folder
             Case{"run", Path("bin"), ""},          // a relative runtime folder
             Case{Path("run"), Path("plain"), ""},  // no runner
             Case{Path("run"), "", ""},             // an empty PATH
         }) {
        EXPECT_EQ(process::ScopeRunner(c.runtime ? c.runtime->c_str() : nullptr, c.path.c_str()),
                  c.runner)
            << c.runtime.value_or("(none)") << " " << c.path;
    }
    // A relative PATH folder is never searched, even when it names the runner's folder.
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    EXPECT_EQ(process::ScopeRunner(Path("run").c_str(), "bin"), "");
}

TEST_F(ScopeTest, TheCommandAndTheUnitName) {
    EXPECT_EQ(process::ScopeUnitName("sample", "12-1"), "tgm-game-sample-12-1.scope");
    EXPECT_EQ(process::ScopeUnitName("a b/c\\d$é.v2_x-y", "7"),
              "tgm-game-a_b_c_d___.v2_x-y-7.scope");
    EXPECT_EQ(process::ScopeUnitName(std::string(300, 'x'), "1"),
              "tgm-game-" + std::string(64, 'x') + "-1.scope");
    EXPECT_EQ(process::ScopeCommand("/usr/bin/systemd-run", "tgm-game-g-1.scope", "/games/g.exe",
                                    {"--level", "two words"}),
              (std::vector<std::string>{"/usr/bin/systemd-run", "--user", "--scope",
                                        "--unit=tgm-game-g-1.scope", "--collect", "--quiet", "--",
                                        "/games/g.exe", "--level", "two words"}));
}

// The runner becomes the game: the handle's process is the game, leading its own group, in its
// folder, with its arguments and its exit code.
TEST_F(ScopeTest, AGameStartsThroughTheRunnerAsItself) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", Path("run"));
    ScopedEnv path("PATH", Path("bin") + ":/usr/bin:/bin");
    fs::create_directories(dir_ / "game");
    const fs::path game =
        test::WriteScript(dir_ / "game/game.exe",
                          "printf '%s %s %s|%s|%s\\n' $$ \"$(cut -d' ' -f5 /proc/$$/stat)\" "
                          "\"$(pwd)\" \"$1\" \"$2\" > '" +
                              Path("game-out") + "'\nexit 7\n");
    // Relative to the caller's folder, as without a scope.
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcessA("game/game.exe", "one \"two words\"", Path("game").c_str(), &pi, -1,
                               ChildGroup::Own, "my game"));
    EXPECT_EQ(test::WaitForExitCode(pi.hProcess), 7u);
    const std::string pid = std::to_string(pi.dwProcessId);
    EXPECT_EQ(ReadFile(dir_ / "game-out"),
              pid + " " + pid + " " + Path("game") + "|one|two words\n");
    const std::string args = ReadFile(dir_ / "runner-args");
    const std::string unit = "--unit=tgm-game-my_game-" + std::to_string(getpid()) + "-";
    EXPECT_TRUE(args.starts_with("--user\n--scope\n" + unit)) << args;
    EXPECT_TRUE(
        args.ends_with(".scope\n--collect\n--quiet\n--\n" + game.string() + "\none\ntwo words\n"))
        << args;

    // Without a group of its own, or without a name, a child gets no scope.
    fs::remove(dir_ / "runner-args");
    for (ChildGroup group : {ChildGroup::Caller, ChildGroup::Own}) {
        ASSERT_TRUE(CreateProcessA(game.c_str(), "", "", &pi, -1, group,
                                   group == ChildGroup::Caller ? "my game" : ""));
        test::WaitForExitCode(pi.hProcess);
    }
    EXPECT_FALSE(fs::exists(dir_ / "runner-args"));
}

// A runner whose manager makes no scope for this process would leave the game unstarted: the
// game starts without it, still leading its own group, and the runner's answer is kept.
TEST_F(ScopeTest, AGameStartsWithoutAScopeTheManagerWontMake) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", Path("run"));
    ScopedEnv path("PATH", Path("refusing") + ":/usr/bin:/bin");
    const fs::path game =
        test::WriteScript(dir_ / "game.exe", "echo $$ $(cut -d' ' -f5 /proc/$$/stat) > '" +
                                                 Path("game-out") + "'\nexit 3\n");
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcessA(game.c_str(), "", "", &pi, -1, ChildGroup::Own, "my game"));
    EXPECT_EQ(test::WaitForExitCode(pi.hProcess), 3u);
    const std::string pid = std::to_string(pi.dwProcessId);
    EXPECT_EQ(ReadFile(dir_ / "game-out"), pid + " " + pid + "\n");
    EXPECT_EQ(process::ScopeProblem(), Path("refusing") +
                                           "/systemd-run failed: Job failed. See "
                                           "\"journalctl -xe\" for details.");
}

}  // namespace
}  // namespace tgm
