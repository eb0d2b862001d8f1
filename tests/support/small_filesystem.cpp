#include "tests/support/small_filesystem.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tgm::test {

SmallFilesystem::SmallFilesystem(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tgm-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) ==
        0) {
        mounted_ = true;
        return;
    }
    reason_ = std::string("can't mount a small filesystem (") + std::strerror(errno) +
              "): run as root or under unshare --user --map-root-user --mount";
}

SmallFilesystem::~SmallFilesystem() {
    // Lazily: a file still open in it must not keep the folder's removal from working.
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace tgm::test
