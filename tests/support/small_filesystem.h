#pragma once
// A small filesystem of its own (a tmpfs of a given size) mounted on a fresh folder for the
// object's lifetime, for tests of what crosses filesystems or runs out of room. Mounting needs
// root, or a run under `unshare --user --map-root-user --mount`; where neither is given,
// mounted() is false and reason() says why, for the test's skip.

#include <cstddef>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace tgm::test {

class SmallFilesystem {
  public:
    explicit SmallFilesystem(std::size_t bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace tgm::test
