// Conformance of the registry store: each case says what the platform's registry does.

#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"
#include "testing/temp_dir.h"

namespace tgm {
namespace {

using test::ReadFile;
using test::ScopedRegistryDir;
using test::WriteFile;

// An owned key that passes as an HKEY, which keeps the calls below short.
struct Key : registry::UniqueKey {
    operator HKEY() const { return get(); }
};

LONG Create(HKEY root, const char* path, Key& out, DWORD* disposition = nullptr,
            REGSAM access = KEY_READ | KEY_WRITE) {
    // Wraps RegCreateKeyExA with the non-volatile option, no class and read-write access by
    // default; the handle lands in out through put(), and disposition, when given, tells whether
    // the key was made or only opened.
    return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           out.put(), disposition);
}

LONG Open(HKEY root, const char* path, Key& out, REGSAM access = KEY_READ) {
    // Opens an existing key read-only unless a test asks for more, so write attempts through it
    // can be checked for refusal.
    return RegOpenKeyExA(root, path, 0, access, out.put());
}

LONG SetBytes(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    // Stores the bytes exactly as given, size included; nothing is appended, so a string can be
    // stored without its NUL.
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

LONG SetString(HKEY key, const char* name, const std::string& text) {
    // Passes size()+1 so the terminating NUL is stored too: "1" becomes the two bytes '1','\0',
    // which is why expectations below read std::string("1", 2).
    return SetBytes(key, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
}

// The value's bytes and type, or the error code in `result`.
struct Value {
    LONG result;
    DWORD type;
    std::string bytes;
};

Value Query(HKEY key, const char* name) {
    Value v{0, 0, {}};
    DWORD size = 0;
    // First call with a null buffer only asks for the size; on failure the Value goes back with
    // empty bytes and the error in result.
    v.result = RegQueryValueExA(key, name, nullptr, &v.type, nullptr, &size);
    if (v.result != ERROR_SUCCESS) return v;
    v.bytes.resize(size);
    // Second call fills a buffer of the reported size, and the resize after it trims to the size
    // this call reports.
    v.result = RegQueryValueExA(key, name, nullptr, &v.type,
                                reinterpret_cast<BYTE*>(v.bytes.data()), &size);
    v.bytes.resize(size);
    return v;
}

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    // Walks indices until ERROR_NO_MORE_ITEMS; any other error fails the test and also ends the
    // walk, so a broken key cannot loop forever.
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Set again each round because RegEnumKeyExA overwrites len with the name's length without
        // its NUL, which emplace_back then uses.
        DWORD len = sizeof name;
        LONG r = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(r, ERROR_SUCCESS);
        if (r != ERROR_SUCCESS) break;
        names.emplace_back(name, len);
    }
    return names;
}

class RegistryTest : public ::testing::Test {
  protected:
    // Each test gets its own empty registry folder, so no hive carries over from one test to the
    // next; Hive names a file inside it.
    ScopedRegistryDir dir;
    std::filesystem::path Hive(const char* name) const { return dir.dir() / name; }
};

// Creating a deep path creates every key on it; creating it again only opens it.
TEST_F(RegistryTest, CreateMakesEveryMissingKeyThenOpensExisting) {
    Key a, b, c;
    DWORD disposition = 0;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Game", a, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Same path in another spelling: lookup ignores case, so this opens the key made above instead
    // of making a second one.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\vendor\\GAME", b, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "software\\VENDOR", c), ERROR_SUCCESS);
    // Names keep the case they were created with.
    EXPECT_EQ(SubkeyNames(c), std::vector<std::string>{"Game"});
}

// Value names compare without case and keep their first spelling; null and "" are the default.
TEST_F(RegistryTest, ValueNamesIgnoreCaseAndDefaultValueIsUnnamed) {
    Key k;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\Vendor", k), ERROR_SUCCESS);
    ASSERT_EQ(SetString(k, "Score", "1"), ERROR_SUCCESS);
    // The second write, spelled differently, replaces the first value instead of adding another.
    ASSERT_EQ(SetString(k, "SCORE", "2"), ERROR_SUCCESS);
    EXPECT_EQ(Query(k, "score").bytes, std::string("2", 2));
    char name[32];
    DWORD len = sizeof name;
    // Index 0 is the only value, and it keeps the spelling of its first write even though the last
    // write used "SCORE".
    ASSERT_EQ(RegEnumValueA(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Score");

    // A null name and an empty name both address the default value, so each write is read back
    // through the other form.
    ASSERT_EQ(SetString(k, nullptr, "default"), ERROR_SUCCESS);
    EXPECT_EQ(Query(k, "").bytes, std::string("default", 8));
    ASSERT_EQ(SetString(k, "", "again"), ERROR_SUCCESS);
    EXPECT_EQ(Query(k, nullptr).bytes, std::string("again", 6));
}

// Every type keeps its exact bytes: a string without its NUL, embedded NULs, odd sizes.
TEST_F(RegistryTest, ValuesKeepTypeAndExactBytes) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
    };
    // sz-no-nul and short-dword show that nothing is added or padded on the way in or out, and
    // empty shows that a zero-length value is kept as a value.
    const Case cases[] = {
        {"sz", REG_SZ, std::string("text\0", 5)},
        {"sz-no-nul", REG_SZ, "no terminator"},
        {"expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
        {"binary", REG_BINARY, std::string("\x00\xff\x00\x01", 4)},
        {"empty", REG_BINARY, ""},
        {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {"short-dword", REG_DWORD, std::string("\x01\x02", 2)},
        {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"utf8", REG_SZ, std::string("caf\xc3\xa9\0", 6)},
    };
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Types", k), ERROR_SUCCESS);
    for (const auto& c : cases) ASSERT_EQ(SetBytes(k, c.name, c.type, c.bytes), ERROR_SUCCESS);
    Key again;  // through a new handle, as another caller would
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Types", again), ERROR_SUCCESS);
    for (const auto& c : cases) {
        Value v = Query(again, c.name);
        EXPECT_EQ(v.result, ERROR_SUCCESS) << c.name;
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.bytes, c.bytes) << c.name;
    }
}

// A buffer too small answers ERROR_MORE_DATA with the size needed; a null buffer the size.
TEST_F(RegistryTest, SmallBufferAnswersMoreDataWithSize) {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Buf", k), ERROR_SUCCESS);
    ASSERT_EQ(SetString(k, "v", "0123456789"), ERROR_SUCCESS);  // 11 bytes
    BYTE buf[16];
    // One byte short of the 11 stored bytes.
    DWORD type = 0, size = 10;
    // Even when refused with ERROR_MORE_DATA, size and type are filled in so the caller can
    // allocate and ask again.
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, REG_SZ);
    size = 0;
    // Null data with a size pointer is a size query and succeeds.
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 11u);
    size = 11;
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "0123456789");
    // A data buffer without a size pointer is refused.
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
}

// Missing keys and values answer ERROR_FILE_NOT_FOUND; reads never create a hive file.
TEST_F(RegistryTest, MissingKeyOrValueIsFileNotFound) {
    Key k;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Nowhere", k), ERROR_FILE_NOT_FOUND);
    // A failed open leaves the Key empty, and the lookup must not have made HKLM.hive.
    EXPECT_EQ(k.get(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(Hive("HKLM.hive")));
    Key root;
    // A null subkey opens the hive's root, which works even before the hive file exists.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, nullptr, root), ERROR_SUCCESS);
    EXPECT_EQ(Query(root, "x").result, ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Here", k), ERROR_SUCCESS);
    // The first create is what makes the hive file.
    EXPECT_TRUE(std::filesystem::exists(Hive("HKLM.hive")));
    EXPECT_EQ(Query(k, "x").result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(k, "x"), ERROR_FILE_NOT_FOUND);
    Key missing;
    // Opening a missing subkey under an existing handle answers the same way as under a root.
    EXPECT_EQ(Open(k, "Sub", missing), ERROR_FILE_NOT_FOUND);
}

// A trailing "\" is accepted; an empty name inside or at the start makes the path invalid.
TEST_F(RegistryTest, KeyPathSyntax) {
    Key made;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Software\\Trail\\", made), ERROR_SUCCESS);
    Key viaTrailing, plain;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Trail\\", viaTrailing), ERROR_SUCCESS);
    // With or without the trailing separator, both names reach the key made above.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Trail", plain), ERROR_SUCCESS);
    // Each of these has an empty name component: doubled in the middle, at the start, doubled at
    // the end, or a lone separator.
    for (const char* bad : {"Software\\\\Trail", "\\Software", "Software\\Trail\\\\", "\\"}) {
        Key k;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, bad, k), ERROR_BAD_PATHNAME) << bad;
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, bad, k), ERROR_BAD_PATHNAME) << bad;
    }
    Key sub;
    // An empty subkey opens the key the handle already names.
    EXPECT_EQ(Open(made, "", sub), ERROR_SUCCESS);  // empty subkey: the key itself
    std::string longName(256, 'n');
    Key tooLong;
    // A single component of 256 characters is refused with ERROR_INVALID_PARAMETER, not
    // ERROR_BAD_PATHNAME.
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, longName.c_str(), tooLong), ERROR_INVALID_PARAMETER);
}

// Access is what the handle was opened with.
TEST_F(RegistryTest, HandleAccessIsEnforced) {
    Key w;
    // A write-only handle: setting values works, reading through it is refused.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Acc", w, nullptr, KEY_WRITE), ERROR_SUCCESS);
    EXPECT_EQ(SetString(w, "v", "x"), ERROR_SUCCESS);
    EXPECT_EQ(Query(w, "v").result, ERROR_ACCESS_DENIED);
    Key r;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Acc", r, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(SetString(r, "v", "y"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(r, "v"), ERROR_ACCESS_DENIED);
    Key sub;
    // Creating a subkey needs write access on the parent handle as well.
    EXPECT_EQ(Create(r, "Sub", sub), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Query(r, "v").bytes, std::string("x", 2));
    // A reading handle sees what is written through another one after it was opened.
    ASSERT_EQ(SetString(w, "v", "z"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(w, "new", "n"), ERROR_SUCCESS);
    EXPECT_EQ(Query(r, "v").bytes, std::string("z", 2));
    EXPECT_EQ(Query(r, "new").bytes, std::string("n", 2));
}

// RegDeleteKey refuses a key with subkeys; a handle to a deleted key answers
// ERROR_KEY_DELETED, even when a key of the same path is created again.
TEST_F(RegistryTest, DeleteKeyRulesAndDeletedHandles) {
    Key parent, child;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Del\\Child", child), ERROR_SUCCESS);
    ASSERT_EQ(SetString(child, "v", "x"), ERROR_SUCCESS);
    // KEY_ALL_ACCESS because this handle is used to delete a subkey below.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Del", parent, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Del still has Child under it, so the delete is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // the hive's root
    // The lower-case name still finds Child.
    EXPECT_EQ(RegDeleteKeyA(parent, "child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(parent, "child"), ERROR_FILE_NOT_FOUND);

    // child's handle is still open, but every call through it now answers ERROR_KEY_DELETED.
    EXPECT_EQ(Query(child, "v").result, ERROR_KEY_DELETED);
    EXPECT_EQ(SetString(child, "v", "y"), ERROR_KEY_DELETED);
    Key grandchild;
    EXPECT_EQ(Create(child, "G", grandchild), ERROR_KEY_DELETED);
    char name[16];
    DWORD len = sizeof name;
    EXPECT_EQ(RegEnumValueA(child, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);

    Key reborn;
    // Remaking the same path gives a new, empty key.
    ASSERT_EQ(Create(parent, "Child", reborn), ERROR_SUCCESS);
    EXPECT_EQ(Query(reborn, "v").result, ERROR_FILE_NOT_FOUND);  // values went with the key
    // The old handle stays bound to the deleted key, not to the path, so the new key does not
    // bring it back.
    EXPECT_EQ(Query(child, "v").result, ERROR_KEY_DELETED);
}

// HKEY_CLASSES_ROOT shows HKEY_LOCAL_MACHINE\Software\Classes.
TEST_F(RegistryTest, ClassesRootIsViewOfMachineClasses) {
    Key k;
    // Made through HKEY_CLASSES_ROOT and read back below under HKLM\Software\Classes in another
    // spelling.
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, "CLSID\\{1}\\InprocServer32", k), ERROR_SUCCESS);
    ASSERT_EQ(SetString(k, nullptr, "/lib/x.so"), ERROR_SUCCESS);
    Key viaMachine;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "software\\classes\\clsid\\{1}\\InprocServer32", viaMachine),
              ERROR_SUCCESS);
    EXPECT_EQ(Query(viaMachine, "").bytes, std::string("/lib/x.so", 10));
    // A value set on HKEY_CLASSES_ROOT itself lands on the Classes key.
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, "RootValue", "r"), ERROR_SUCCESS);
    Key classes;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes", classes), ERROR_SUCCESS);
    EXPECT_EQ(Query(classes, "rootvalue").bytes, std::string("r", 2));
    // CLSID is the only subkey this test made, and it is listed in its created spelling.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), std::vector<std::string>{"CLSID"});
}

// HKEY_CLASSES_ROOT merges the user's classes over the machine's, key by key; an override
// makes it stand for one key alone, as a per-user registration writes it.
TEST_F(RegistryTest, ClassesRootShowsTheUsersClassesFirst) {
    Key machine, user;
    // {1} exists under both hives and {2} only under the machine's; the user's "clsid" spelling
    // still merges with "CLSID".
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{1}", machine), ERROR_SUCCESS);
    ASSERT_EQ(SetString(machine, nullptr, "machine"), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{2}", machine), ERROR_SUCCESS);
    ASSERT_EQ(SetString(machine, nullptr, "machine only"), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\Classes\\clsid\\{1}", user), ERROR_SUCCESS);
    ASSERT_EQ(SetString(user, nullptr, "user"), ERROR_SUCCESS);
    // Gives the default value's bytes, or "error N" so a failed open can be compared as a string;
    // "error 2" is ERROR_FILE_NOT_FOUND.
    auto viaClasses = [](const char* path) {
        Key k;
        LONG r = Open(HKEY_CLASSES_ROOT, path, k);
        return r == ERROR_SUCCESS ? Query(k, nullptr).bytes : "error " + std::to_string(r);
    };
    EXPECT_EQ(viaClasses("CLSID\\{1}"), std::string("user", 5));
    EXPECT_EQ(viaClasses("CLSID\\{2}"), std::string("machine only", 13));
    EXPECT_EQ(viaClasses("CLSID\\{3}"), "error 2");

    Key classes;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Classes", classes, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // While the override holds, HKEY_CLASSES_ROOT stands for the user's Classes key alone.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, classes), ERROR_SUCCESS);
    Key made;
    // So Made is created under HKCU\Software\Classes, as the opens after the override is lifted
    // show.
    EXPECT_EQ(Create(HKEY_CLASSES_ROOT, "Made", made), ERROR_SUCCESS);
    EXPECT_EQ(viaClasses("CLSID\\{2}"), "error 2");  // the machine's part is out of view
    // A null key lifts the override and brings back the merged view.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
    Key inUser, inMachine;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Classes\\Made", inUser), ERROR_SUCCESS);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\Made", inMachine), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(viaClasses("CLSID\\{2}"), std::string("machine only", 13));
    // HKEY_LOCAL_MACHINE cannot be overridden; it answers ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, classes), ERROR_INVALID_HANDLE);
}

// Enumeration is in ascending case-insensitive order; the key's counts and maxima agree.
TEST_F(RegistryTest, EnumerationOrderAndKeyInfo) {
    Key k;
    ASSERT_EQ(Create(HKEY_USERS, "S-1\\Enum", k), ERROR_SUCCESS);
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        Key sub;
        ASSERT_EQ(Create(k, name, sub), ERROR_SUCCESS);
    }
    ASSERT_EQ(SetString(k, "Zed", "12345"), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(k, "a", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
    // Created as beta, Alpha, gamma; the case-insensitive order puts Alpha first.
    EXPECT_EQ(SubkeyNames(k), (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    char name[4];
    DWORD len = sizeof name;  // "Alpha" needs 6
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    BYTE data[2];
    DWORD type = 0, size = sizeof data;
    // len is set back to the buffer size before the next call.
    len = sizeof name;
    // Values sort as a, Zed, so index 1 is Zed, whose data "12345" plus NUL is 6 bytes; the 2-byte
    // buffer is too small and size reports 6.
    EXPECT_EQ(RegEnumValueA(k, 1, name, &len, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    // Only two values exist, so index 2 is past the end.
    EXPECT_EQ(RegEnumValueA(k, 2, name, &len, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxValue = 0;
    FILETIME t{};
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                               &maxName, &maxValue, nullptr, &t),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    // Worked numbers: 5 is the length of Alpha and gamma without NUL, 3 is the name Zed, and 6 is
    // Zed's data.
    EXPECT_EQ(maxSub, 5u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 3u);
    EXPECT_EQ(maxValue, 6u);
    // Only checks that a last-write time was set.
    EXPECT_NE(t.dwHighDateTime, 0u);
}

// Each hive is its own file in the folder TGM_REGISTRY_DIR names, read again when it changes.
TEST(RegistryHives, HivesAreSeparateFilesInTheNamedFolder) {
    // The registry follows the folder this sets up, reading its hives again when it changes.
    ScopedRegistryDir first;
    {
        Key k;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, "Only\\User", k), ERROR_SUCCESS);
        Key m;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Only\\User", m), ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(std::filesystem::exists(first.dir() / "HKCU.hive"));
        EXPECT_FALSE(std::filesystem::exists(first.dir() / "HKLM.hive"));
        // HiveFilePath names the file even for a hive that has not been made.
        EXPECT_EQ(registry::HiveFilePath(HKEY_USERS), (first.dir() / "HKU.hive").string());
    }
    {
        // A nested folder starts empty, so the user's key made in first is not seen there.
        ScopedRegistryDir second;
        Key k;
        EXPECT_EQ(Open(HKEY_CURRENT_USER, "Only\\User", k), ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(Create(HKEY_CURRENT_USER, "Second", k), ERROR_SUCCESS);
    }
    // With second gone, first's folder is back: its key is found and the one made in second is
    // not.
    Key back;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Only\\User", back), ERROR_SUCCESS);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Second", back), ERROR_FILE_NOT_FOUND);
}

// Without TGM_REGISTRY_DIR: HKCU in the user's data folder, HKLM and HKU machine-wide.
TEST(RegistryHives, DefaultLocations) {
    std::string savedDir, savedData;
    // The environment is shared by the whole process, so both variables are saved here and
    // restored at the end.
    bool hadDir = getenv("TGM_REGISTRY_DIR"), hadData = getenv("XDG_DATA_HOME");
    if (hadDir) savedDir = getenv("TGM_REGISTRY_DIR");
    if (hadData) savedData = getenv("XDG_DATA_HOME");
    unsetenv("TGM_REGISTRY_DIR");
    // A fixed XDG_DATA_HOME makes the expected HKCU path exact.
    setenv("XDG_DATA_HOME", "/home/player/.data", 1);
    EXPECT_EQ(registry::HiveFilePath(HKEY_CURRENT_USER),
              "/home/player/.data/tgm/registry/HKCU.hive");
    EXPECT_EQ(registry::HiveFilePath(HKEY_LOCAL_MACHINE), "/var/lib/tgm/registry/HKLM.hive");
    // HKEY_CLASSES_ROOT maps to the same file as HKEY_LOCAL_MACHINE.
    EXPECT_EQ(registry::HiveFilePath(HKEY_CLASSES_ROOT), "/var/lib/tgm/registry/HKLM.hive");
    EXPECT_EQ(registry::HiveFilePath(HKEY_USERS), "/var/lib/tgm/registry/HKU.hive");
    unsetenv("XDG_DATA_HOME");
    // Without XDG_DATA_HOME the expected path falls under HOME/.local/share, or "." when HOME is
    // unset.
    std::string home = getenv("HOME") ? getenv("HOME") : ".";
    EXPECT_EQ(registry::HiveFilePath(HKEY_CURRENT_USER),
              home + "/.local/share/tgm/registry/HKCU.hive");
    // Only EXPECTs run above, so this restore is always reached.
    if (hadDir) setenv("TGM_REGISTRY_DIR", savedDir.c_str(), 1);
    if (hadData) setenv("XDG_DATA_HOME", savedData.c_str(), 1);
}

TEST_F(RegistryTest, InvalidHandles) {
    // A made-up handle value that no open returned.
    HKEY bogus = reinterpret_cast<HKEY>(std::uintptr_t{0x1234});
    Key k;
    EXPECT_EQ(Open(bogus, "x", k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Closed", k), ERROR_SUCCESS);
    // release() hands the handle over so Key won't close it again; once closed, the same value is
    // refused.
    HKEY h = k.release();
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(Query(h, "x").result, ERROR_INVALID_HANDLE);
}

// A file that is not a hive (random bytes, another program's SQLite database) answers
// ERROR_BADDB to reads and writes and is left byte for byte as it was.
TEST_F(RegistryTest, DamagedOrForeignHiveIsBadDbAndUntouched) {
    std::string random;
    // 8192 bytes of fixed, repeatable content, so the file can be compared byte for byte
    // afterwards.
    for (int i = 0; i < 8192; ++i) random += static_cast<char>((i * 7919 + 13) % 251);
    auto foreignPath = Hive("HKCU.hive");
    {
        sqlite3* db = nullptr;
        // HKCU.hive becomes a valid SQLite database with an unrelated table: a well-formed file
        // that is still not a hive.
        ASSERT_EQ(sqlite3_open(foreignPath.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_TRUE(WriteFile(Hive("HKLM.hive"), random));
    // Read after sqlite3_close so it holds the file's final content.
    const std::string foreign = ReadFile(foreignPath);

    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        Key k;
        EXPECT_EQ(Open(root, "Software", k), ERROR_BADDB);
        EXPECT_EQ(Create(root, "Software", k), ERROR_BADDB);
        // SetString and Query here work on the root handles themselves.
        EXPECT_EQ(SetString(root, "v", "x"), ERROR_BADDB);
        EXPECT_EQ(Query(root, "v").result, ERROR_BADDB);
        // The batch path refuses the same file in the same way.
        EXPECT_EQ(registry::Apply({{registry::Change::Kind::CreateKey, root, "A", "", 0, ""}}),
                  ERROR_BADDB);
    }
    EXPECT_EQ(ReadFile(Hive("HKLM.hive")), random);
    EXPECT_EQ(ReadFile(foreignPath), foreign);
    // A refused hive also gets no write-ahead log beside it.
    EXPECT_FALSE(std::filesystem::exists(Hive("HKLM.hive-wal")));
}

// File permissions decide who writes: a read-only hive file or folder refuses writes with
// ERROR_ACCESS_DENIED and still serves reads.
TEST_F(RegistryTest, ReadOnlyHiveDeniesWritesButReads) {
    using std::filesystem::perms;
    {
        Key k;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Game", k), ERROR_SUCCESS);
        ASSERT_EQ(SetString(k, "Score", "10"), ERROR_SUCCESS);
    }
    struct Case {
        const char* what;
        std::filesystem::path path;
        perms mode;
    };
    // First the file, then the folder loses write permission; the folder keeps exec so the file
    // inside can still be reached.
    const Case cases[] = {
        {"read-only file", Hive("HKLM.hive"), perms::owner_read | perms::group_read},
        {"read-only folder", dir.dir().path(), perms::owner_read | perms::owner_exec},
    };
    for (const auto& c : cases) {
        // Saved and restored each round so the second case starts from a writable setup.
        auto before = std::filesystem::status(c.path).permissions();
        std::filesystem::permissions(c.path, c.mode);
        Key k;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Game", k), ERROR_SUCCESS) << c.what;
        EXPECT_EQ(Query(k, "Score").bytes, std::string("10", 3)) << c.what;
        Key w;
        // Asking for write access when opening is already refused, before any write is tried.
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Game", w, KEY_READ | KEY_WRITE), ERROR_ACCESS_DENIED)
            << c.what;
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "Other", w), ERROR_ACCESS_DENIED) << c.what;
        EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_ACCESS_DENIED) << c.what;
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Game"), ERROR_ACCESS_DENIED) << c.what;
        std::filesystem::permissions(c.path, before);
    }
    // After restoring the permissions, writes succeed again.
    EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_SUCCESS);  // writable again
}

// A batch is applied in one transaction per hive: a failing change leaves the hive unchanged.
TEST_F(RegistryTest, ApplyIsAllOrNothingPerHive) {
    using registry::Change;
    // Mixes HKLM and HKCR changes; deleting a missing value or a missing tree counts as success.
    std::vector<Change> ok = {
        {Change::Kind::SetValue, HKEY_LOCAL_MACHINE, "A\\B", "v", REG_SZ, std::string("1", 2)},
        {Change::Kind::SetValue, HKEY_CLASSES_ROOT, "X", "", REG_SZ, std::string("c", 2)},
        {Change::Kind::DeleteValue, HKEY_LOCAL_MACHINE, "Missing", "v", 0, ""},
        {Change::Kind::DeleteTree, HKEY_LOCAL_MACHINE, "Missing", "", 0, ""},
    };
    ASSERT_EQ(registry::Apply(ok), ERROR_SUCCESS);
    Key x;
    // The HKCR change from the batch landed under HKLM\Software\Classes.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\X", x), ERROR_SUCCESS);

    // The second change fails inside the transaction (a hive's root can't be deleted).
    std::vector<Change> bad = {
        {Change::Kind::DeleteTree, HKEY_LOCAL_MACHINE, "A", "", 0, ""},
        {Change::Kind::DeleteTree, HKEY_LOCAL_MACHINE, "", "", 0, ""},
    };
    std::string failed;
    // failed receives the path of the hive file whose transaction failed.
    EXPECT_EQ(registry::Apply(bad, &failed), ERROR_ACCESS_DENIED);
    Key b;
    // The first DeleteTree was rolled back with the failing one, so A\B and its value remain.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "A\\B", b), ERROR_SUCCESS);
    EXPECT_EQ(Query(b, "v").bytes, std::string("1", 2));
    // A doubled separator is refused with ERROR_BAD_PATHNAME; no failed pointer is passed, so
    // failed still holds the earlier path.
    EXPECT_EQ(registry::Apply({{Change::Kind::SetValue, HKEY_LOCAL_MACHINE, "C\\\\D", "v", 0, ""}}),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(failed, Hive("HKLM.hive").string());

    // The lower-case "a" deletes the tree A.
    ASSERT_EQ(registry::Apply({{Change::Kind::DeleteTree, HKEY_LOCAL_MACHINE, "a", "", 0, ""}}),
              ERROR_SUCCESS);
    // b's handle now answers ERROR_KEY_DELETED, as after RegDeleteKey.
    EXPECT_EQ(Query(b, "v").result, ERROR_KEY_DELETED);
    Key gone;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "A", gone), ERROR_FILE_NOT_FOUND);
    // The Classes key made by the first batch is outside A and survives.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\X", gone), ERROR_SUCCESS);
}

}  // namespace
}  // namespace tgm
