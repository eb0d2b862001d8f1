// The machine's hives written by the superuser and used by an ordinary user: read in full,
// written never, and a refused write costs only that call.

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"
#include "testing/temp_dir.h"

namespace tgm {
namespace {

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as the user nobody; its exit code, or -1 if it did not exit.
int AsNobody(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RegistryUsersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as another user";
        std::filesystem::permissions(reg.dir().path(), std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_read |
                                                           std::filesystem::perms::others_exec);
    }
    test::ScopedRegistryDir reg;
};

std::string Read(const char* path, const char* name, LONG* rc) {
    registry::UniqueKey k;
    *rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, k.put());
    if (*rc != ERROR_SUCCESS) return {};
    char data[64] = {};
    DWORD size = sizeof data;
    *rc = RegQueryValueExA(k.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    return *rc == ERROR_SUCCESS ? std::string(data) : std::string();
}

// Exit codes of the child: 0 all as expected, else the first step that was not.
int ReadEverythingWriteNothing() {
    LONG rc = 0;
    if (Read("Software\\Vendor", "Name", &rc) != "machine" || rc != ERROR_SUCCESS) return 10 + rc;
    registry::UniqueKey k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, k.put()) != ERROR_SUCCESS)
        return 2;
    char name[64];
    DWORD len = sizeof name;
    rc = RegEnumKeyExA(k.get(), 0, name, &len, nullptr, nullptr, nullptr, nullptr);
    k.reset();
    if (rc != ERROR_SUCCESS || std::string(name) != "Vendor") return 3;
    const BYTE v[] = "user";
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, k.put(), nullptr) != ERROR_ACCESS_DENIED)
        return 4;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, KEY_READ, k.put()) !=
        ERROR_SUCCESS)
        return 5;
    rc = RegSetValueExA(k.get(), "Name", 0, REG_SZ, v, sizeof v);  // a read handle: denied
    if (rc != ERROR_ACCESS_DENIED) return 6;
    if (registry::Apply({{registry::Change::Kind::SetValue, HKEY_LOCAL_MACHINE, "Software\\Vendor",
                          "Name", REG_SZ, "user"}}) != ERROR_ACCESS_DENIED)
        return 7;
    // The refusals cost nothing: the next read works as the first did.
    if (Read("Software\\Vendor", "Name", &rc) != "machine") return 8;
    return 0;
}

TEST_F(RegistryUsersTest, MachineHiveIsReadByEveryUserAndWrittenByNone) {
    auto write = [](const char* name) {
        return registry::Apply({{registry::Change::Kind::SetValue, HKEY_LOCAL_MACHINE,
                                 "Software\\Vendor", name, REG_SZ, std::string("machine\0", 8)}});
    };
    // Written by a superuser's process that has ended, under a strict administrator's umask.
    pid_t pid = fork();
    if (pid == 0) {
        umask(077);
        std::exit(write("Name") == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    struct stat st;
    ASSERT_EQ(stat((reg.dir() / "HKLM.hive").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(AsNobody(ReadEverythingWriteNothing), 0);

    // A hive whose log no writer has made yet (as a hive copied into place).
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(reg.dir().str() + "/HKLM.hive" + suffix);
    EXPECT_EQ(AsNobody(ReadEverythingWriteNothing), 0);

    // While a writer has the hive open, its newest commits are seen.
    ASSERT_EQ(write("Other"), ERROR_SUCCESS);
    EXPECT_EQ(AsNobody([] {
                  LONG rc = 0;
                  return Read("Software\\Vendor", "Other", &rc) == "machine" ? 0 : 10 + rc;
              }),
              0);
}

// A user's own hive is never readable by another user, not even while it is being made: every
// file that appears in its folder is the owner's alone from the moment it exists, whatever the
// umask, and a folder made for it is the owner's alone too.
TEST_F(RegistryUsersTest, UsersOwnHiveIsPrivateFromItsFirstByte) {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, reg.dir().str().c_str(), IN_CREATE), 0);
    std::vector<std::string> exposed;
    std::atomic<bool> done{false};
    // Each new file is looked at as soon as the system says it exists.
    std::thread watcher([&] {
        alignas(inotify_event) char events[4096];
        while (!done) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                struct stat st;
                const std::string path = reg.dir().str() + "/" + e->name;
                if (e->len && stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
                    exposed.push_back(std::string(e->name) + " " +
                                      std::to_string(st.st_mode & 0777));
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    });
    const mode_t old = umask(0);
    registry::UniqueKey k;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, k.put(), nullptr),
              ERROR_SUCCESS);
    k.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    watcher.join();
    close(watch);
    for (const auto& e : exposed) ADD_FAILURE() << "readable by others when made: " << e;
    struct stat st;
    ASSERT_EQ(stat((reg.dir() / "HKCU.hive").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // In a folder that does not exist yet: each folder made for it is 0700.
    const std::string deep = reg.dir().str() + "/data/tgm/registry";
    setenv("TGM_REGISTRY_DIR", deep.c_str(), 1);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, k.put(), nullptr),
              ERROR_SUCCESS);
    k.reset();
    umask(old);
    for (const char* folder : {"/data", "/data/tgm", "/data/tgm/registry"}) {
        ASSERT_EQ(stat((reg.dir().str() + folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    ASSERT_EQ(stat((deep + "/HKCU.hive").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    setenv("TGM_REGISTRY_DIR", reg.dir().str().c_str(), 1);
}

}  // namespace
}  // namespace tgm
