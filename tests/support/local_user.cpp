/*
 * Makes and removes throwaway system accounts by shelling out to useradd and userdel, and builds
 * setpriv command lines that run a program as such an account. Create returns null with a reason,
 * rather than failing, when not root or when useradd or the account lookup fails.
 */
#include "tests/support/local_user.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace tgm::test {
namespace {

int RunQuietly(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // -1 when the shell did not exit normally, for instance when it was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::unique_ptr<LocalUser> LocalUser::Create(std::string* skip) {
    if (geteuid() != 0) {
        *skip = "making a second user of the machine needs root";
        return nullptr;
    }
    static std::atomic<int> serial{0};
    // The pid plus a per-process counter keeps names apart across parallel test processes, e.g.
    // tgmt4242x0 and then tgmt4242x1.
    const std::string name = "tgmt" + std::to_string(getpid()) + "x" + std::to_string(serial++);
    if (RunQuietly("useradd --no-create-home --shell /usr/sbin/nologin --user-group " + name) !=
        0) {
        *skip = "useradd could not make the user " + name;
        return nullptr;
    }
    const passwd* entry = getpwnam(name.c_str());
    if (!entry) {
        RunQuietly("userdel " + name);
        *skip = "the new user " + name + " has no entry";
        return nullptr;
    }
    return std::unique_ptr<LocalUser>(new LocalUser(name, entry->pw_uid, entry->pw_gid));
}

LocalUser::~LocalUser() { RunQuietly("userdel " + name_); }

std::vector<std::string> LocalUser::As(const std::vector<std::string>& argv) const {
    std::vector<std::string> all{
        "/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid", std::to_string(gid_),
        "--clear-groups",   "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

}  // namespace tgm::test
