/*
 * Sends and receives one-byte messages over a connected Unix socket. A message may carry one
 * descriptor as an SCM_RIGHTS control message. Both directions use MSG_DONTWAIT, so a full or
 * empty channel comes back as a result value and the caller decides when to try again. UnixPeerUid
 * reads the peer's credentials through SO_PEERCRED.
 */
#include "platform/net/descriptor_channel.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tgm::sockets {

SendResult SendMessage(int channel, char tag, int fd) {
    iovec byte{&tag, 1};
    msghdr message{};
    message.msg_iov = &byte;
    message.msg_iovlen = 1;
    // Sized by CMSG_SPACE for exactly one int and aligned for cmsghdr so CMSG_FIRSTHDR can point
    // into it; it is attached only when there is a descriptor to pass.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error, reported as Gone, instead of a
        // SIGPIPE.
        if (::sendmsg(channel, &message, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) return SendResult::Sent;
        if (errno == EINTR) continue;
        // ETOOMANYREFS: the receiver already holds as many descriptors in flight as it may;
        // like a full channel, it may drain.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ETOOMANYREFS)
            return SendResult::Full;
        return SendResult::Gone;
    }
}

ReceiveResult ReceiveMessage(int channel, char* tag, UniqueFd* fd) {
    fd->reset();
    iovec byte{tag, 1};
    msghdr message{};
    message.msg_iov = &byte;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do got = ::recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReceiveResult::Nothing;
    if (got <= 0) return ReceiveResult::Ended;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The payload length is cmsg_len minus the bare header; for example, CMSG_LEN(8) gives two
        // descriptors.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            // The first descriptor goes to *fd; each later one is owned by a temporary UniqueFd
            // that closes it at the end of the branch.
            if (!fd->valid())
                fd->reset(received);
            else
                UniqueFd extra(received);
        }
    }
    return ReceiveResult::Got;
}

std::optional<uid_t> UnixPeerUid(int fd) {
    ucred credentials{};
    socklen_t len = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &len) != 0 ||
        len != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

}  // namespace tgm::sockets
