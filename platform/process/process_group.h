#pragma once
// Process groups of this user: whether one still has a living member, and signalling all of it.
// Members are found in /proc (a member that has ended but is not yet collected by its parent
// counts as gone), so a group whose orphans wait for a parent that never collects them still
// ends.

#include <sys/types.h>

#include <vector>

namespace tgm::process {

// The IDs of the groups of `groups` that have at least one living member owned by this user.
std::vector<pid_t> LivingGroups(const std::vector<pid_t>& groups);
bool GroupAlive(pid_t group);

// Sends signal to every process of the group; false when none could be signalled.
bool SignalGroup(pid_t group, int signal);

}  // namespace tgm::process
