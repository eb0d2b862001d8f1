// Any thread may call, and a handle opened on one thread may be used on others.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"
#include "testing/temp_dir.h"

namespace tgm {
namespace {

// Four threads each write 25 DWORDs through one shared write handle and read each back through a
// shared reader and a fresh handle; all race to create the same deep path.
TEST(RegistryThreads, SharedHandleAndRacingCreates) {
    test::ScopedRegistryDir dir;
    registry::UniqueKey shared;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              shared.put(), nullptr),
              ERROR_SUCCESS);
    // Opened for reading before any value exists; must see every write made after.
    registry::UniqueKey reader;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Threads", 0, KEY_READ, reader.put()),
              ERROR_SUCCESS);
    constexpr int kThreads = 4, kWrites = 25;
    // Threads don't use EXPECT; they count problems in atomics, which the main thread checks after
    // join.
    std::atomic<int> failures{0}, createdNew{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own index; everything else is shared by
        // reference.
        threads.emplace_back([&, t] {
            // All threads create the same new path: exactly one of them creates it.
            registry::UniqueKey k;
            DWORD disposition = 0;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, "Threads\\Race\\Deep", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, k.put(), &disposition) != ERROR_SUCCESS)
                ++failures;
            else if (disposition == REG_CREATED_NEW_KEY)
                ++createdNew;
            for (int i = 0; i < kWrites; ++i) {
                // Names like t2-7 never repeat across threads, so no write overwrites another and
                // the final count is 4 × 25 = 100.
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                // t*1000+i is different for every name, since i stays below 1000, so reading
                // another thread's value would show as a mismatch.
                DWORD v = static_cast<DWORD>(t * 1000 + i), back = 0, size = sizeof back;
                if (RegSetValueExA(shared.get(), name.c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&v), sizeof v) != ERROR_SUCCESS ||
                    RegQueryValueExA(reader.get(), name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&back), &size) != ERROR_SUCCESS ||
                    back != v)
                    ++failures;
                // A fresh open on this thread, as a control call does.
                registry::UniqueKey again;
                // Reset because the first read overwrote back and size.
                back = 0;
                size = sizeof back;
                if (RegOpenKeyExA(HKEY_CURRENT_USER, "Threads", 0, KEY_READ, again.put()) !=
                        ERROR_SUCCESS ||
                    RegQueryValueExA(again.get(), name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&back), &size) != ERROR_SUCCESS ||
                    back != v)
                    ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(createdNew.load(), 1);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(shared.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 100 values: one for each write of every thread.
    EXPECT_EQ(values, static_cast<DWORD>(kThreads * kWrites));
    // Closing explicitly checks that both handles are still valid after use from the other
    // threads.
    EXPECT_EQ(RegCloseKey(shared.release()), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(reader.release()), ERROR_SUCCESS);
}

}  // namespace
}  // namespace tgm
