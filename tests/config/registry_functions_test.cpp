/*
 * Tests the plain registry helpers against values stored with exact bytes and types.
 * ReadRegistryString and ReadRegistryDword accept only a well-formed string or a four-byte DWORD;
 * anything else reads as an empty string or 0xFFFFFFFF. ReadStringValue returns a registry status
 * and writes the stored byte count back through its size argument. WriteRegistryString creates any
 * missing keys on the path and stores the text with its NUL. Each test runs inside the fixture's
 * scoped registry folder.
 */
#include "config/registry_functions.h"

#include <gtest/gtest.h>

#include "platform/registry/unique_key.h"
#include "testing/temp_dir.h"
#include "tests/config/registry_test_support.h"

namespace tgm {
namespace {

using test::DwordBytes;
using test::StoreValue;
using test::Sz;

// Every case uses this one key. Each case overwrites the single value "Value" before reading it,
// so no case depends on what an earlier case left.
constexpr const char* kKey = "Software\\Quorvane\\TambleGameManager";

class RegistryFunctionsTest : public ::testing::Test {
  protected:
    // Built before each test body runs and kept for the whole test, so every key the test stores
    // or reads is in the registry this object sets up.
    test::ScopedRegistryDir registry_;
};

TEST_F(RegistryFunctionsTest, ReadRegistryStringTakesOnlyWholeStringsOfUpTo1023Characters) {
    struct Case {
        const char* name;
        DWORD type;
        std::string stored;
        std::string read;
    };
    // Sz adds the NUL and raw strings do not. A 1023-character text plus its NUL is 1024 bytes and
    // reads whole. A 1024-character text plus its NUL is 1025 bytes and reads as empty rather than
    // cut short.
    const Case cases[] = {
        {"REG_SZ", REG_SZ, Sz("http://example.test/list.xml"), "http://example.test/list.xml"},
        {"REG_EXPAND_SZ is not expanded", REG_EXPAND_SZ, Sz("%TEMP%\\logs"), "%TEMP%\\logs"},
        {"1023 characters", REG_SZ, Sz(std::string(1023, 'u')), std::string(1023, 'u')},
        {"1024 characters", REG_SZ, Sz(std::string(1024, 'u')), ""},
        {"no terminating NUL", REG_SZ, "abc", ""},
        {"up to the first NUL", REG_SZ, Sz(std::string("ab\0cd", 5)), "ab"},
        {"no bytes at all", REG_SZ, "", ""},
        {"REG_DWORD", REG_DWORD, DwordBytes(15), ""},
        {"REG_BINARY holding text", REG_BINARY, Sz("abc"), ""},
        {"REG_MULTI_SZ", REG_MULTI_SZ, Sz(Sz("a")), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // StoreValue goes past the helper, so the stored type and bytes are exactly the case's,
        // including a missing NUL or a wrong type.
        StoreValue(HKEY_LOCAL_MACHINE, kKey, "Value", c.type, c.stored);
        std::string read = ReadRegistryString(kKey, "Value", HKEY_LOCAL_MACHINE);
        // The size check gives a plain number in the failure message when a read keeps bytes past
        // the text, for example if "ab\0cd" came back longer than "ab".
        EXPECT_EQ(read.size(), c.read.size());
        EXPECT_EQ(read, c.read);
    }
    // A missing value and a missing key both read as the empty string, the same as a value of the
    // wrong type, so a caller cannot tell these results apart.
    EXPECT_EQ(ReadRegistryString(kKey, "Missing", HKEY_LOCAL_MACHINE), "");
    EXPECT_EQ(ReadRegistryString("Software\\Missing", "Value", HKEY_LOCAL_MACHINE), "");
    // The hive is part of the address: the same path under another hive is another key.
    EXPECT_EQ(ReadRegistryString(kKey, "Value", HKEY_CURRENT_USER), "");
}

// ReadStringValue works on an already open key and a caller's buffer. The size goes in as the
// buffer's byte count and comes back as the value's byte count.
TEST_F(RegistryFunctionsTest, ReadStringValueResults) {
    // One value for each outcome: a terminated text, a text without its NUL stored as
    // REG_EXPAND_SZ, a DWORD, and binary data larger than the buffer.
    StoreValue(HKEY_CURRENT_USER, "Test", "text", REG_SZ, Sz("hello"));
    StoreValue(HKEY_CURRENT_USER, "Test", "unterminated", REG_EXPAND_SZ, "hello");
    StoreValue(HKEY_CURRENT_USER, "Test", "number", REG_DWORD, DwordBytes(1));
    StoreValue(HKEY_CURRENT_USER, "Test", "big binary", REG_BINARY, std::string(100, 'b'));
    registry::UniqueKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Test", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    // 16 bytes hold "hello" plus its NUL (6 bytes) but not the 100-byte binary value.
    char buffer[16];
    struct Case {
        const char* name;
        DWORD bufferSize;
        LONG result;
        DWORD size;  // out
    };
    // "hello" with its NUL is 6 bytes, so a 5-byte buffer gives ERROR_MORE_DATA and still reports
    // 6. The 100-byte binary value gives ERROR_INVALID_DATA rather than ERROR_MORE_DATA, so the
    // type is judged before the buffer size. The invalid cases still report their stored sizes: 5,
    // 4 and 100.
    const Case cases[] = {
        {"text", sizeof buffer, ERROR_SUCCESS, 6},
        {"text", 5, ERROR_MORE_DATA, 6},
        {"unterminated", sizeof buffer, ERROR_INVALID_DATA, 5},
        {"number", sizeof buffer, ERROR_INVALID_DATA, 4},
        {"big binary", sizeof buffer, ERROR_INVALID_DATA, 100},
        {"missing", sizeof buffer, ERROR_FILE_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.bufferSize));
        DWORD size = c.bufferSize;
        EXPECT_EQ(ReadStringValue(key.get(), c.name, buffer, &size), c.result);
        // The size returned for a missing value is not checked.
        if (c.result != ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(size, c.size);
        }
        if (c.result == ERROR_SUCCESS) {
            EXPECT_STREQ(buffer, "hello");
        }
    }
}

// The not-found result is 0xFFFFFFFF, so a stored 0xFFFFFFFF reads the same as a REG_SZ "15", a
// four-byte REG_BINARY, or a REG_DWORD of two or eight bytes.
TEST_F(RegistryFunctionsTest, ReadRegistryDwordTakesOnlyFourByteDwords) {
    struct Case {
        const char* name;
        DWORD type;
        std::string stored;
        DWORD read;
    };
    const Case cases[] = {
        {"15", REG_DWORD, DwordBytes(15), 15},
        {"0", REG_DWORD, DwordBytes(0), 0},
        {"0xFFFFFFFF", REG_DWORD, DwordBytes(0xFFFFFFFF), 0xFFFFFFFF},
        {"REG_SZ text", REG_SZ, Sz("15"), 0xFFFFFFFF},
        {"REG_BINARY of four bytes", REG_BINARY, DwordBytes(15), 0xFFFFFFFF},
        {"two bytes", REG_DWORD, std::string("\x0f\x00", 2), 0xFFFFFFFF},
        {"eight bytes", REG_DWORD, std::string(8, '\x01'), 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreValue(HKEY_LOCAL_MACHINE, kKey, "LogLevel", c.type, c.stored);
        EXPECT_EQ(ReadRegistryDword(kKey, "LogLevel", HKEY_LOCAL_MACHINE), c.read);
    }
    EXPECT_EQ(ReadRegistryDword(kKey, "Missing", HKEY_LOCAL_MACHINE), 0xFFFFFFFFu);
    EXPECT_EQ(ReadRegistryDword("Software\\Missing", "LogLevel", HKEY_LOCAL_MACHINE), 0xFFFFFFFFu);
}

// The RegOpenKeyExA below succeeds only if WriteRegistryString created every missing key along the
// five-level path.
TEST_F(RegistryFunctionsTest, WriteRegistryStringCreatesThePathAndStoresTheNul) {
    const std::string path = "Software\\Quorvane\\Quorvane Online\\Game\\Params";
    ASSERT_EQ(WriteRegistryString(path, "TokenEnable", "1", HKEY_CURRENT_USER), ERROR_SUCCESS);
    registry::UniqueKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()),
              ERROR_SUCCESS);
    DWORD type = REG_NONE;
    // 8 bytes hold "1" plus its NUL. The size comes back as 2, so the comparison with Sz("1")
    // checks that the NUL was stored too.
    BYTE data[8] = {};
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key.get(), "TokenEnable", nullptr, &type, data, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), Sz("1"));

    // Overwrites, also a value of another type; the empty text is stored as its NUL alone.
    StoreValue(HKEY_CURRENT_USER, path, "Score", REG_DWORD, DwordBytes(7));
    // The REG_DWORD stored just before is replaced by a REG_SZ. The empty text goes in as its NUL
    // alone and reads back as empty.
    EXPECT_EQ(WriteRegistryString(path, "Score", "", HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryString(path, "Score", HKEY_CURRENT_USER), "");
    EXPECT_EQ(WriteRegistryString(path, "Score", "900", HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryString(path, "Score", HKEY_CURRENT_USER), "900");
    // With a hive handle that names no open key, the write returns a failure status.
    EXPECT_NE(WriteRegistryString(path, "Score", "900", reinterpret_cast<HKEY>(std::uintptr_t{12})),
              ERROR_SUCCESS);
}

}  // namespace
}  // namespace tgm
