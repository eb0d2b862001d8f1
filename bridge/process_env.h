#pragma once
// What the bridge learns from its process and the system: listening sockets handed over by a
// service manager (socket activation), and whether it runs as root.

#include <string>
#include <vector>

namespace tgm::bridge {

struct ActivatedSocket {
    int fd = -1;
    bool v6 = false;
};

// The listening TCP sockets passed through LISTEN_FDS when LISTEN_PID names this process
// (descriptors 3 and up), made close-on-exec so that games never inherit them; the variables
// are then removed from the environment. Empty when none were passed. False with *error set
// when a passed descriptor is not a listening TCP socket.
bool TakeActivatedSockets(std::vector<ActivatedSocket>* sockets, std::string* error);

bool RunningAsRoot();
// Raises the soft limit of open descriptors to the hard one: every page holds a socket, and
// its control files and pipes of its own.
void RaiseDescriptorLimit();
// The effective uid of the process.
unsigned OwnUid();

// Ends the process at once with code, without running destructors: for threads still inside
// a call of their control that the bridge leaves behind at exit.
[[noreturn]] void ExitNow(int code);

}  // namespace tgm::bridge
