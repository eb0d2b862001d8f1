// Several processes on one hive: no lost write, no "locked" error, and a write that returned
// success survives the writer being killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"
#include "testing/built_paths.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace tgm {
namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's stdout
};

Child SpawnWriter(std::vector<std::string> args) {
    args.insert(args.begin(), test::built::kRegistryWriter);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    Child c;
    EXPECT_EQ(posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    c.out = fds[0];
    return c;
}

int WaitExit(Child& c) {
    int status = 0;
    EXPECT_EQ(waitpid(c.pid, &status, 0), c.pid);
    close(c.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string ReadLine(int fd) {
    std::string line;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

std::string QueryText(const char* keyPath, const std::string& name) {
    registry::UniqueKey key;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.put());
    if (r != ERROR_SUCCESS) return "<" + std::to_string(r) + ">";
    char buf[64] = {};
    DWORD size = sizeof buf - 1;
    r = RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buf),
                         &size);
    return r == ERROR_SUCCESS ? std::string(buf) : "<" + std::to_string(r) + ">";
}

// Two writers and this reader on one hive at once: every write lands, none reports an error.
TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
    test::ScopedRegistryDir dir;
    constexpr int kCount = 150;
    Child a = SpawnWriter({"loop", "a", std::to_string(kCount)});
    Child b = SpawnWriter({"loop", "b", std::to_string(kCount)});
    // Read while they write: the reader never sees an error other than "not there yet".
    for (int i = 0; i < 200; ++i) {
        std::string v = QueryText("Shared\\Loop", "a-0");
        EXPECT_TRUE(v == "0" || v == "<2>") << v;
    }
    EXPECT_EQ(WaitExit(a), 0);
    EXPECT_EQ(WaitExit(b), 0);
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(QueryText("Shared\\Loop", std::string(prefix) + "-" + std::to_string(i)),
                      std::to_string(i))
                << prefix << i;
}

// A write that returned success is in the hive after the writer dies by SIGKILL.
TEST(RegistryProcesses, SuccessfulWriteSurvivesKill) {
    test::ScopedRegistryDir dir;
    Child c = SpawnWriter({"hold", "Score", "4711"});
    ASSERT_EQ(ReadLine(c.out), "written");
    kill(c.pid, SIGKILL);
    EXPECT_EQ(WaitExit(c), -SIGKILL);
    EXPECT_EQ(QueryText("Durable", "Score"), "4711");
}

// Two writers killed by SIGKILL at a random moment of a write burst, 50 times over (a fresh
// store every tenth time, so that some kills fall on the hive's creation): the hive opens
// afterwards and holds every write that a writer saw succeed.
TEST(RegistryProcesses, AcknowledgedWritesSurviveKillDuringBursts) {
    std::mt19937 random(20261212);
    std::unique_ptr<test::ScopedRegistryDir> dir;
    std::size_t acknowledged = 0;
    for (int round = 0; round < 50; ++round) {
        if (round % 10 == 0) {
            dir.reset();  // gives back the variable's own value before the next one takes it
            dir = std::make_unique<test::ScopedRegistryDir>();
        }
        std::vector<std::string> logs;
        std::vector<Child> writers;
        for (const char* who : {"a", "b"}) {
            const std::string prefix = who + std::to_string(round);
            logs.push_back((dir->dir() / (prefix + ".log")).string());
            writers.push_back(SpawnWriter({"burst", prefix, logs.back()}));
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 80)(random)));
        for (Child& w : writers) kill(w.pid, SIGKILL);
        for (Child& w : writers) ASSERT_EQ(WaitExit(w), -SIGKILL) << "round " << round;

        for (const std::string& log : logs) {
            std::istringstream lines(test::ReadFile(log));
            std::vector<std::string> names;
            for (std::string line; std::getline(lines, line);)
                if (!lines.eof()) names.push_back(line);  // a last line without "\n" was cut
            for (const std::string& name : names) {
                const std::size_t dash = name.rfind('-');
                const int i = std::stoi(name.substr(dash + 1));
                const std::string key =
                    "Burst\\" + name.substr(0, dash) + "-" + std::to_string(i / 8);
                ASSERT_EQ(QueryText(key.c_str(), name), std::to_string(i))
                    << "round " << round << ": " << name;
            }
            acknowledged += names.size();
        }
    }
    // The writers got far enough for the kills to fall amid writes.
    EXPECT_GT(acknowledged, 50u);
}

// What another process writes or deletes is seen at once: by a handle opened before, and by a
// new open of a key this process has read before (the key was deleted and made again).
TEST(RegistryProcesses, ReadersSeeOtherProcessesChanges) {
    test::ScopedRegistryDir dir;
    auto hold = [](const char* value) {
        Child c = SpawnWriter({"hold", "Score", value});
        EXPECT_EQ(ReadLine(c.out), "written");
        kill(c.pid, SIGKILL);
        WaitExit(c);
    };
    hold("1");
    registry::UniqueKey before;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Durable", 0, KEY_READ, before.put()),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryText("Durable", "Score"), "1");
    hold("2");
    char buf[8] = {};
    DWORD size = sizeof buf - 1;
    EXPECT_EQ(RegQueryValueExA(before.get(), "Score", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "2");

    Child del = SpawnWriter({"delete", "Durable"});
    EXPECT_EQ(WaitExit(del), 0);
    EXPECT_EQ(RegQueryValueExA(before.get(), "Score", nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(QueryText("Durable", "Score"), "<2>");
    hold("3");
    EXPECT_EQ(QueryText("Durable", "Score"), "3");
}

}  // namespace
}  // namespace tgm
