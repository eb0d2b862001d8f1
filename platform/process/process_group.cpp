#include "platform/process/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/unique_fd.h"

namespace tgm::process {
namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The state and group of /proc/PID/stat, read relative to the open /proc; false when the
// process is gone or not this user's.
bool ReadStat(int proc, const char* pid, char* state, pid_t* group) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/stat", pid);
    UniqueFd file(::openat(proc, path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return false;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    char text[512];
    ssize_t got = ::read(file.get(), text, sizeof text - 1);
    if (got <= 0) return false;
    text[got] = '\0';
    // "PID (COMMAND) STATE PPID PGRP ...": the command may hold blanks and parentheses.
    const char* close = std::strrchr(text, ')');
    if (!close) return false;
    int parent = 0, pgrp = 0;
    if (std::sscanf(close + 1, " %c %d %d", state, &parent, &pgrp) != 3) return false;
    *group = static_cast<pid_t>(pgrp);
    return true;
}

}  // namespace

std::vector<pid_t> LivingGroups(const std::vector<pid_t>& groups) {
    std::vector<pid_t> living;
    if (groups.empty()) return living;
    std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc) return groups;  // can't tell: none is taken for ended
    while (dirent* entry = ::readdir(proc.get())) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char state = 0;
        pid_t group = 0;
        if (!ReadStat(::dirfd(proc.get()), entry->d_name, &state, &group)) continue;
        if (state == 'Z' || state == 'X') continue;
        if (std::find(groups.begin(), groups.end(), group) != groups.end() &&
            std::find(living.begin(), living.end(), group) == living.end())
            living.push_back(group);
    }
    return living;
}

bool GroupAlive(pid_t group) { return !LivingGroups({group}).empty(); }

bool SignalGroup(pid_t group, int signal) { return group > 1 && ::kill(-group, signal) == 0; }

}  // namespace tgm::process
