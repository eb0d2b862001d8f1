#pragma once
// What a network server takes from its process: the listening sockets a service manager handed
// over (socket activation), and room for as many descriptors as the system allows it.

#include <string>
#include <vector>

namespace tgm::sockets {

struct ActivatedSocket {
    int fd = -1;
    int family = 0;  // AF_INET, AF_INET6 or AF_UNIX
};

// The listening stream sockets passed through LISTEN_FDS when LISTEN_PID names this process
// (descriptors 3 and up), in the order given, made close-on-exec so that no child inherits
// them; the variables are then removed from the environment. Empty when none were passed.
// False with *error set when a passed descriptor is not a listening stream socket of TCP or of
// a Unix socket file.
bool TakeActivatedSockets(std::vector<ActivatedSocket>* sockets, std::string* error);

// Raises the soft limit of open descriptors to the hard one: every connection holds one.
void RaiseDescriptorLimit();

}  // namespace tgm::sockets
