#pragma once
// Stores a value with exact bytes and type, as an administrator or another program would.

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"

namespace tgm::test {

inline void StoreValue(HKEY hive, const std::string& keyPath, const std::string& name, DWORD type,
                       const std::string& bytes) {
    registry::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExA(hive, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key.get(), name.c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

// A string stored the usual way: its text and the NUL.
inline std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

inline std::string DwordBytes(DWORD value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace tgm::test
