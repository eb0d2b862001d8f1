/*
 * Makes a uniquely named folder under the system temporary folder and removes it with all its
 * contents on destruction. The registry fixture saves TGM_REGISTRY_DIR, points it at its own
 * folder, and puts back or unsets the old value when it goes.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tgm::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tgm-test-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so the string's buffer holds the created
    // folder's name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedRegistryDir::ScopedRegistryDir() {
    if (const char* old = getenv("TGM_REGISTRY_DIR")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    // dir_ is a member, so its folder already exists when the variable is set.
    setenv("TGM_REGISTRY_DIR", dir_.str().c_str(), 1);
}

ScopedRegistryDir::~ScopedRegistryDir() {
    if (hadPrevious_)
        setenv("TGM_REGISTRY_DIR", previous_.c_str(), 1);
    else
        unsetenv("TGM_REGISTRY_DIR");
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The flushed stream's state reports any failed open or write.
    return static_cast<bool>(out.flush());
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tgm::test
