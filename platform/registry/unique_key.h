#pragma once
// An owning handle to an opened registry key: the key is closed once, when the owner goes, on
// every path out of the code that opened it. A predefined key is never closed.
//
//   registry::UniqueKey key;
//   if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return ...;
//   RegQueryValueExA(key.get(), ...);

#include <utility>

#include "platform/registry/registry.h"

namespace tgm::registry {

// The hive roots: always open, never closed.
inline bool IsPredefinedKey(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
           key == HKEY_USERS;
}

class UniqueKey {
  public:
    UniqueKey() = default;
    explicit UniqueKey(HKEY key) noexcept : key_(key) {}
    UniqueKey(UniqueKey&& other) noexcept : key_(other.release()) {}
    UniqueKey& operator=(UniqueKey&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    ~UniqueKey() { reset(); }

    HKEY get() const noexcept { return key_; }
    explicit operator bool() const noexcept { return key_ != nullptr; }
    // Hands the key to a caller who closes it.
    [[nodiscard]] HKEY release() noexcept { return std::exchange(key_, nullptr); }
    void reset(HKEY key = nullptr) noexcept {
        HKEY old = std::exchange(key_, key);
        if (old && !IsPredefinedKey(old)) RegCloseKey(old);
    }
    // The out-parameter of RegOpenKeyExA/RegCreateKeyExA: any key held is closed first.
    HKEY* put() noexcept {
        reset();
        return &key_;
    }

  private:
    HKEY key_ = nullptr;
};

}  // namespace tgm::registry
