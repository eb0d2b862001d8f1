// SHA-1 against the standard's vectors and sha1sum, on every compression, and the digest check.

#include "transfer/sha1.h"
#include "transfer/file_digest.h"

#include <cctype>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tgm {
namespace {

// Hashes the whole string in one Update and returns ReportHash's default text, which the
// expectations below show as upper-case hex byte pairs separated by blanks.
std::string Hex(const std::string& s) {
    std::string out;
    CSHA1 sha;
    sha.Update(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    sha.Final();
    sha.ReportHash(out);
    return out;
}

// The same seed always yields the same bytes, so each generated file is reproducible; each char
// keeps only the low byte of one generator output.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// sha1sum's digest of a file, upper case, 40 digits.
std::string Sha1sum(const std::string& path) {
    std::string command = "sha1sum '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    char line[128] = {};
    // sha1sum prints the 40 hex digits before the file name, so the first 40 characters of its
    // first line are the digest; if popen fails or nothing is read, the empty result cannot match
    // a 40-digit digest and the comparison fails.
    std::string out = fgets(line, sizeof line, p) ? std::string(line, 40) : std::string();
    pclose(p);
    // Upper-casing makes sha1sum's lower-case digits comparable with ReportHash's upper-case ones.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Dropping the blanks between ReportHash's byte pairs gives the plain 40-digit form that sha1sum
// prints.
std::string WithoutBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

// Runs each test on every compression this processor supports.
class Sha1Test : public ::testing::TestWithParam<sha1::Engine> {
  protected:
    // Force switches the compression the hashing code uses; an engine this processor lacks skips
    // the test, and the assertion checks that the switch really took effect.
    void SetUp() override {
        if (!sha1::Force(GetParam()))
            GTEST_SKIP() << sha1::EngineName(GetParam()) << " is not supported here";
        ASSERT_EQ(sha1::Current(), GetParam());
    }
    // Restores the processor-based choice so later tests, the unparameterised ones included, do
    // not run on a forced engine.
    void TearDown() override { sha1::ChooseByProcessor(); }
};

TEST_P(Sha1Test, StandardVectors) {
    EXPECT_EQ(Hex("abc"), "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D");
    EXPECT_EQ(Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84 98 3E 44 1C 3B D2 6E BA AE 4A A1 F9 51 29 E5 E5 46 70 F1");
    EXPECT_EQ(Hex(""), "DA 39 A3 EE 5E 6B 4B 0D 32 55 BF EF 95 60 18 90 AF D8 07 09");

    // One million "a", fed in uneven pieces so that blocks straddle calls.
    const std::string a(1000000, 'a');
    CSHA1 sha;
    std::size_t at = 0;
    // Piece sizes run 1, 8, 57, 400, 775 and so on, always between 1 and 1013 and mostly not
    // multiples of 64, so the partial-block buffer is filled across calls; min clips the last
    // piece.
    for (std::size_t piece = 1; at < a.size(); piece = piece * 7 % 1013 + 1) {
        std::size_t n = std::min(piece, a.size() - at);
        sha.Update(reinterpret_cast<const unsigned char*>(a.data() + at), n);
        at += n;
    }
    sha.Final();
    std::string text = "prefix:";
    // The expected text keeps "prefix:", which shows that ReportHash appends to the string rather
    // than replacing it.
    sha.ReportHash(text, CSHA1::REPORT_HEX);
    EXPECT_EQ(text, "prefix:34 AA 97 3C D4 C4 DA A4 F6 1E EB 2B DB AD 27 31 65 34 01 6F");

    // Reset makes the object usable again after Final wiped it.
    sha.Reset();
    sha.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    sha.Final();
    std::string again;
    sha.ReportHash(again);
    EXPECT_EQ(again, "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D");
}

TEST_P(Sha1Test, FilesAgreeWithSha1sumAroundBlockEdges) {
    test::TempDir dir;
    // Sizes 55 and 56 fall either side of the point where the padding byte and 8-byte length stop
    // fitting into the final 64-byte block; the others sit one below, at and one above each listed
    // edge.
    const std::size_t sizes[] = {0,    1,    55,   56,     63,     64,     65,
                                 7999, 8000, 8001, 127999, 128000, 128001, 3 * 1024 * 1024 + 17};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string path = (dir / ("f" + std::to_string(size))).string();
        // Seeding with the size gives every file different, reproducible content.
        ASSERT_TRUE(test::WriteFile(path, RandomBytes(size, static_cast<unsigned>(size))));
        std::string text;
        ComputeFileDigestText(path, text);
        // Twenty byte pairs joined by 19 blanks make 40 + 19 = 59 characters.
        EXPECT_EQ(text.size(), 59u);
        EXPECT_EQ(WithoutBlanks(text), Sha1sum(path));
    }
}

// Each Update hands the compression a different number of whole blocks, odd and even, so that
// an engine working on several blocks at once meets every way of ending a run.
TEST_P(Sha1Test, UpdatesOfAnyNumberOfBlocksAgreeWithSha1sum) {
    test::TempDir dir;
    const std::string data = RandomBytes(64 * 37 + 9, 7);
    const std::string path = (dir / "data").string();
    ASSERT_TRUE(test::WriteFile(path, data));
    const std::string expected = Sha1sum(path);
    // Pieces 64 to 320 hand over 1 to 5 whole blocks per call; 1000 is 15 blocks plus 40 bytes, so
    // later calls start mid-block; the last piece passes all 37 blocks and 9 bytes in one call.
    for (std::size_t piece : {64, 128, 192, 256, 320, 1000, 64 * 37 + 9}) {
        SCOPED_TRACE(piece);
        CSHA1 sha;
        for (std::size_t at = 0; at < data.size(); at += piece)
            sha.Update(reinterpret_cast<const unsigned char*>(data.data() + at),
                       std::min(piece, data.size() - at));
        sha.Final();
        std::string text;
        sha.ReportHash(text);
        EXPECT_EQ(WithoutBlanks(text), expected);
    }
}

// Test names may hold only letters, digits and underscores, so the lambda strips '-' from each
// engine's name.
INSTANTIATE_TEST_SUITE_P(Engines, Sha1Test,
                         ::testing::Values(sha1::Engine::Portable, sha1::Engine::Sse2,
                                           sha1::Engine::Avx2, sha1::Engine::ShaExtensions),
                         [](const auto& info) {
                             std::string name = sha1::EngineName(info.param);
                             std::erase(name, '-');
                             return name;
                         });

// REPORT_DIGIT writes each byte as an unpadded decimal number; the unknown type 2 replaces "kept?"
// with an error message instead of appending to it.
TEST(Sha1Report, DecimalAndUnknownTypes) {
    CSHA1 sha;
    sha.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    sha.Final();
    std::string decimal;
    sha.ReportHash(decimal, CSHA1::REPORT_DIGIT);
    EXPECT_EQ(decimal, "169 153 62 54 71 6 129 106 186 62 37 113 120 80 194 108 156 208 216 157");
    std::string other = "kept?";
    sha.ReportHash(other, 2);
    EXPECT_EQ(other, "Error: Unknown report type!");
}

// Accepted forms, by the table: 40 bare digits or "sha1:" plus 40, and "sha256:" plus 64; digits
// match in any case, but only a lower-case prefix is accepted; blanks or a wrong length fail; an
// empty expectation passes even when the file is missing.
TEST(VerifyFileDigest, ComparesTheCatalogTextExactlyButForCaseInEitherAlgorithm) {
    test::TempDir dir;
    const std::string file = (dir / "setup.exe").string();
    ASSERT_TRUE(test::WriteFile(file, "abc"));
    const std::string empty = (dir / "empty").string();
    ASSERT_TRUE(test::WriteFile(empty, ""));
    const std::string missing = (dir / "missing.exe").string();
    const std::string upper = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    const std::string lower = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper256 = sha256;
    for (char& c : upper256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string path;
        std::string expected;
        bool passes;
    } cases[] = {
        {"upper case", file, upper, true},
        {"lower case", file, lower, true},
        {"empty file", empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709", true},
        {"no digest, no file", missing, "", true},
        {"digest, no file", missing, upper, false},
        {"other digest", file, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1", false},
        {"pairs with blanks", file, "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D",
         false},
        {"trailing blank", file, upper + " ", false},
        {"one digit short", file, upper.substr(0, 39), false},
        {"folder, unreadable", dir.str(), upper, false},
        {"sha1: prefix", file, "sha1:" + lower, true},
        {"sha256", file, "sha256:" + sha256, true},
        {"sha256, upper case digits", file, "sha256:" + upper256, true},
        {"sha256 of another file", empty, "sha256:" + sha256, false},
        {"sha256 with SHA-1 digits", file, "sha256:" + lower, false},
        {"sha256, one digit short", file, "sha256:" + sha256.substr(1), false},
        {"sha256, not hexadecimal", file, "sha256:" + sha256.substr(1) + "g", false},
        {"sha1: with SHA-256 digits", file, "sha1:" + sha256, false},
        {"prefix in capitals", file, "SHA256:" + sha256, false},
        {"sha256, no file", missing, "sha256:" + sha256, false},
    };
    // The streamed label names the failing case, since all cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(VerifyFileDigest(c.path, c.expected), c.passes) << c.what;

    std::string untouched = "as it was";
    // A file that cannot be read leaves the output string exactly as it was.
    ComputeFileDigestText(missing, untouched);
    EXPECT_EQ(untouched, "as it was");
    CSHA1 sha;
    // A directory cannot be hashed, so HashFile reports failure.
    EXPECT_FALSE(sha.HashFile(dir.str()));
}

}  // namespace
}  // namespace tgm
