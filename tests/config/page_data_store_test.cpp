// CRegistry's DWORD accessors and its forms without a sub key, on a registry folder of the test.
#include "config/page_data_store.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/unique_key.h"
#include "testing/temp_dir.h"
#include "tests/config/registry_test_support.h"

namespace tgm {
namespace {

using test::DwordBytes;
using test::StoreValue;
using test::Sz;

constexpr const char* kBase = "Software\\Quorvane\\PageData";
constexpr DWORD kMissing = 0xFFFFFFFF;

// The type and exact bytes of a stored value, read past the class under test.
std::pair<DWORD, std::string> Stored(HKEY hive, const std::string& keyPath, const char* name) {
    registry::UniqueKey key;
    if (RegOpenKeyExA(hive, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return {0, "(no key)"};
    DWORD type = 0, size = 0;
    std::string bytes;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        bytes.resize(size);
        RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                         &size);
        bytes.resize(size);
    } else {
        bytes = "(no value)";
    }
    return {type, bytes};
}

bool IsUser(HKEY hive) { return hive == HKEY_CURRENT_USER; }

// Writes through the form a row names: its hive, with or without a sub key and the ok flag.
void SetDwordThrough(CRegistry& r, HKEY hive, const char* sub, const char* name, DWORD v, int* ok) {
    if (sub && ok)
        IsUser(hive) ? r.SetUserDword(sub, name, v, *ok) : r.SetMachineDword(sub, name, v, *ok);
    else if (sub)
        IsUser(hive) ? r.SetUserDword(sub, name, v) : r.SetMachineDword(sub, name, v);
    else if (ok)
        IsUser(hive) ? r.SetUserDword(name, v, *ok) : r.SetMachineDword(name, v, *ok);
    else
        IsUser(hive) ? r.SetUserDword(name, v) : r.SetMachineDword(name, v);
}

DWORD GetDwordThrough(CRegistry& r, HKEY hive, const char* sub, const char* name) {
    if (sub) return IsUser(hive) ? r.GetUserDword(sub, name) : r.GetMachineDword(sub, name);
    return IsUser(hive) ? r.GetUserDword(name) : r.GetMachineDword(name);
}

TEST(PageDataStoreTest, DwordsAndTheFormsWithoutSubKey) {
    test::ScopedRegistryDir registry;
    CRegistry r(kBase);
    struct Case {
        HKEY hive;
        const char* sub;  // null: the form without a sub key
        bool withOk;
        const char* name;  // null: the key's default value
        DWORD value;
    };
    const Case cases[] = {
        {HKEY_CURRENT_USER, nullptr, true, "A", 1},
        {HKEY_CURRENT_USER, nullptr, false, nullptr, 0},
        {HKEY_CURRENT_USER, "Game\\Params", true, "C", 0x12345678},
        {HKEY_CURRENT_USER, "Game", false, "D", 0xFFFFFFFE},
        {HKEY_LOCAL_MACHINE, nullptr, true, "E", 42},
        {HKEY_LOCAL_MACHINE, nullptr, false, "F", 0x80000000},
        {HKEY_LOCAL_MACHINE, "Game\\Params", true, nullptr, 7},
        {HKEY_LOCAL_MACHINE, "Game", false, "H", 65536},
    };
    for (const auto& c : cases) {
        std::string what = std::string(IsUser(c.hive) ? "user " : "machine ") +
                           (c.sub ? c.sub : "(base)") + " " + (c.name ? c.name : "(default)");
        SCOPED_TRACE(what);
        std::string path = c.sub ? std::string(kBase) + "\\" + c.sub : kBase;
        HKEY other = IsUser(c.hive) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;

        EXPECT_EQ(GetDwordThrough(r, c.hive, c.sub, c.name), kMissing);
        int ok = -1;
        SetDwordThrough(r, c.hive, c.sub, c.name, c.value, c.withOk ? &ok : nullptr);
        if (c.withOk) {
            EXPECT_EQ(ok, 1);
        }
        EXPECT_EQ(Stored(c.hive, path, c.name),
                  std::make_pair(DWORD{REG_DWORD}, DwordBytes(c.value)));
        EXPECT_EQ(GetDwordThrough(r, c.hive, c.sub, c.name), c.value);
        EXPECT_EQ(GetDwordThrough(r, other, c.sub, c.name), kMissing);

        // Anything but a four-byte REG_DWORD reads as missing.
        for (const auto& [type, bytes] :
             {std::make_pair(DWORD{REG_SZ}, Sz("12")),
              std::make_pair(DWORD{REG_BINARY}, DwordBytes(c.value)),
              std::make_pair(DWORD{REG_DWORD}, std::string("\x01\x02", 2))}) {
            StoreValue(c.hive, path, c.name ? c.name : "", type, bytes);
            EXPECT_EQ(GetDwordThrough(r, c.hive, c.sub, c.name), kMissing) << type;
        }
        // A write replaces a value of another type.
        SetDwordThrough(r, c.hive, c.sub, c.name, c.value, nullptr);
        EXPECT_EQ(GetDwordThrough(r, c.hive, c.sub, c.name), c.value);
    }

    // A write that fails reports 0 and stores nothing.
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        int ok = -1;
        SetDwordThrough(r, hive, "Empty\\\\Name", "v", 5, &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(GetDwordThrough(r, hive, "Empty\\\\Name", "v"), kMissing);
    }
}

TEST(PageDataStoreTest, StringsWithoutSubKey) {
    test::ScopedRegistryDir registry;
    CRegistry r(kBase);
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        SCOPED_TRACE(IsUser(hive) ? "user" : "machine");
        bool user = IsUser(hive);
        auto get = [&](const char* name) {
            return user ? r.GetUserString(name) : r.GetMachineString(name);
        };
        EXPECT_EQ(get("S"), "");
        int ok = -1;
        user ? r.SetUserString("S", "first", ok) : r.SetMachineString("S", "first", ok);
        EXPECT_EQ(ok, 1);
        user ? r.SetUserString(nullptr, "default") : r.SetMachineString(nullptr, "default");
        EXPECT_EQ(Stored(hive, kBase, "S"), std::make_pair(DWORD{REG_SZ}, Sz("first")));
        EXPECT_EQ(Stored(hive, kBase, nullptr), std::make_pair(DWORD{REG_SZ}, Sz("default")));
        EXPECT_EQ(get("S"), "first");
        EXPECT_EQ(get(nullptr), "default");
        // A DWORD under the name reads as empty text; a null text is stored as empty text.
        user ? r.SetUserDword("S", 3) : r.SetMachineDword("S", 3);
        EXPECT_EQ(get("S"), "");
        user ? r.SetUserString("S", nullptr, ok) : r.SetMachineString("S", nullptr, ok);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(Stored(hive, kBase, "S"), std::make_pair(DWORD{REG_SZ}, Sz("")));
    }
    // The two hives are apart.
    r.SetUserString("Only", "user");
    EXPECT_EQ(r.GetMachineString("Only"), "");
}

}  // namespace
}  // namespace tgm
