#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes; and a registry folder fixture that points TGM_REGISTRY_DIR at one.

#include <filesystem>
#include <string>

namespace tgm::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Points TGM_REGISTRY_DIR at a fresh folder for the object's lifetime, restoring the previous
// value afterwards.
class ScopedRegistryDir {
  public:
    ScopedRegistryDir();
    ~ScopedRegistryDir();
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Writes a whole file (creating or truncating it); returns false on failure.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Reads a whole file; empty text when it can't be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace tgm::test
