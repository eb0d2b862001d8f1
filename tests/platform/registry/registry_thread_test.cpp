// Any thread may call, and a handle opened on one thread may be used on others.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace tgm {
namespace {

TEST(RegistryThreads, SharedHandleAndRacingCreates) {
    test::ScopedRegistryDir dir;
    HKEY shared = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Threads", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &shared, nullptr),
              ERROR_SUCCESS);
    // Opened for reading before any value exists; must see every write made after.
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Threads", 0, KEY_READ, &reader), ERROR_SUCCESS);
    constexpr int kThreads = 4, kWrites = 25;
    std::atomic<int> failures{0}, createdNew{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All threads create the same new path: exactly one of them creates it.
            HKEY k = nullptr;
            DWORD disposition = 0;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, "Threads\\Race\\Deep", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &k, &disposition) != ERROR_SUCCESS)
                ++failures;
            else if (disposition == REG_CREATED_NEW_KEY)
                ++createdNew;
            RegCloseKey(k);
            for (int i = 0; i < kWrites; ++i) {
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                DWORD v = static_cast<DWORD>(t * 1000 + i), back = 0, size = sizeof back;
                if (RegSetValueExA(shared, name.c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&v), sizeof v) != ERROR_SUCCESS ||
                    RegQueryValueExA(reader, name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&back), &size) != ERROR_SUCCESS ||
                    back != v)
                    ++failures;
                // A fresh open on this thread, as a control call does.
                HKEY again = nullptr;
                back = 0;
                size = sizeof back;
                if (RegOpenKeyExA(HKEY_CURRENT_USER, "Threads", 0, KEY_READ, &again) !=
                        ERROR_SUCCESS ||
                    RegQueryValueExA(again, name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&back), &size) != ERROR_SUCCESS ||
                    back != v)
                    ++failures;
                RegCloseKey(again);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(createdNew.load(), 1);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, static_cast<DWORD>(kThreads * kWrites));
    EXPECT_EQ(RegCloseKey(shared), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
}

}  // namespace
}  // namespace tgm
