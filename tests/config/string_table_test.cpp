/*
 * Tests LoadStringA against the built-in string table. Known ids load whole and return their
 * length. A short buffer gets a truncated text ending in NUL. An unknown id, a zero size or a null
 * buffer returns 0.
 */
#include "resources/string_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tgm {
namespace {

TEST(StringTableTest, EntriesLoadWhole) {
    struct Case {
        UINT id;
        const char* text;
    };
    for (const Case& c : {Case{IDS_PROJNAME, "TambleGameManager"},
                          Case{IDS_REGKEY_SETTINGS, "Software\\Quorvane\\TambleGameManager"},
                          Case{IDS_REGKEY_STREAM_SITES, "Software\\Quorvane\\TambleStream\\Sites"},
                          Case{IDS_REGKEY_GAMES, "Software\\Quorvane\\Quorvane Online"}}) {
        char buffer[260];
        EXPECT_EQ(LoadStringA(c.id, buffer, sizeof buffer), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(StringTableTest, ShortBuffersAndUnknownIds) {
    struct Case {
        UINT id;
        int bufferSize;
        int result;
        const char* text;
    };
    // The result counts the characters copied, without the NUL. A buffer of 18 holds all 17
    // characters plus the NUL, 17 keeps 16, and 1 leaves only the NUL.
    const Case cases[] = {
        {IDS_PROJNAME, 5, 4, "Tamb"},
        {IDS_PROJNAME, 18, 17, "TambleGameManager"},  // exactly room for the NUL
        {IDS_PROJNAME, 17, 16, "TambleGameManage"},
        {IDS_PROJNAME, 1, 0, ""},
        {99, 260, 0, ""},
        {104, 260, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " into " + std::to_string(c.bufferSize));
        char buffer[260];
        // Filling with 'x' first shows that the function writes the terminating NUL itself, even
        // for an unknown id where it copies nothing.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadStringA(c.id, buffer, c.bufferSize), c.result);
        EXPECT_STREQ(buffer, c.text);
    }
    char untouched[4] = "abc";
    // A zero size leaves the buffer untouched, and a null buffer returns 0 whatever the size.
    EXPECT_EQ(LoadStringA(IDS_PROJNAME, untouched, 0), 0);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(LoadStringA(IDS_PROJNAME, nullptr, 260), 0);
}

}  // namespace
}  // namespace tgm
