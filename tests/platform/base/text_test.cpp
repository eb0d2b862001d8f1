/*
 * Tests the text helpers: case folding and comparison that touch ASCII only, UTF-8/UTF-16
 * conversion that turns bad input into a replacement character, a prefix length that stops before
 * a partial sequence, and printf-style formatting.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace tgm::text {
namespace {

TEST(Text, CaseRulesTouchAsciiLettersOnly) {
    EXPECT_EQ(AsciiLowerCopy("Sample GAME \xC3\x89t\xC3\xA9"), "sample game \xC3\x89t\xC3\xA9");
    EXPECT_TRUE(AsciiIEquals("Software\\Quorvane", "SOFTWARE\\quorvane"));
    EXPECT_FALSE(AsciiIEquals("\xC3\x89", "\xC3\xA9"));
    EXPECT_LT(AsciiICompare("abc", "ABD"), 0);
    EXPECT_GT(AsciiICompare("abcd", "ABC"), 0);
}

TEST(Text, Utf8AndUtf16RoundTrip) {
    const std::string s = "game \xE2\x82\xAC \xF0\x9F\x8E\xAE";  // euro sign, game controller
    const std::u16string w = Utf8ToUtf16(s);
    // Five ASCII units for "game ", one for the three-byte sequence, one for the space and two for
    // the controller make 9.
    EXPECT_EQ(w.size(), 9u);  // the controller takes a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(w), s);
    EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, PrefixNeverCutsASequence) {
    const std::string s = "ab\xE2\x82\xAC";  // 2 ASCII bytes, then a 3-byte sequence
    EXPECT_EQ(Utf8PrefixLength(s, 10), 5u);
    EXPECT_EQ(Utf8PrefixLength(s, 5), 5u);
    // A limit of 4 or 3 would end inside the sequence that starts at byte 2, so the length falls
    // back to 2.
    EXPECT_EQ(Utf8PrefixLength(s, 4), 2u);
    EXPECT_EQ(Utf8PrefixLength(s, 3), 2u);
    EXPECT_EQ(Utf8PrefixLength(s, 2), 2u);
}

TEST(Text, FormatHandlesLongOutput) {
    const std::string big(5000, 'x');
    EXPECT_EQ(Format("Loading URL: %s", big.c_str()), "Loading URL: " + big);
    EXPECT_EQ(Format("%08x", 0xC00CE558u), "c00ce558");
}

}  // namespace
}  // namespace tgm::text
