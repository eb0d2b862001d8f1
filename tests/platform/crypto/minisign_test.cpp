// Signatures made by Debian's minisign tool, checked by our reader: what passes, and each way a
// document, a signature file or a key is refused.

#include <fstream>

#include <gtest/gtest.h>

#include "platform/crypto/minisign.h"
#include "testing/temp_dir.h"
#include "tests/support/minisign_tool.h"

namespace tgm::test {
namespace {

// Fixture with one tool-made key named "site" and the document written to catalog.xml, for the
// tool to sign in each test.
class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(kMinisignTool))
            GTEST_SKIP() << "Debian's minisign is not installed (scripts/setup.sh installs it)";
        // Made after the skip check, because making a key runs the tool.
        key_ = MakeMinisignKey(dir_.path(), "site");
        std::ofstream(dir_ / "catalog.xml", std::ios::binary) << document_;
    }

    // Parses and verifies; the error text, empty when it passed.
    std::string Check(const std::string& signatureFile, const std::string& keyLine,
                      const std::string& document) {
        std::string error;
        auto key = minisign::ParsePublicKey(keyLine, &error);
        if (!key) return "key: " + error;
        auto signature = minisign::ParseSignature(signatureFile, &error);
        if (!signature) return "signature: " + error;
        if (!minisign::Verify(*signature, *key, document, &error)) return "verify: " + error;
        return "";
    }

    TempDir dir_;
    MinisignKey key_;
    const std::string document_ = "<Response><Games/></Response>\n";
};

TEST_F(MinisignTest, TheToolsSignaturesPassWithTheirTrustedComment) {
    // Both forms the tool makes are checked: each must verify, keep its trusted comment, and set
    // prehashed to the opposite of legacy.
    for (bool legacy : {false, true}) {
        std::string file = MinisignSign(key_, dir_ / "catalog.xml", "version:7 site", legacy);
        EXPECT_EQ(Check(file, key_.publicLine, document_), "") << "legacy " << legacy;
        std::string error;
        auto signature = minisign::ParseSignature(file, &error);
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->trustedComment, "version:7 site");
        EXPECT_EQ(signature->prehashed, !legacy);
    }
}

TEST_F(MinisignTest, ChangedDocumentsCommentsAndOtherKeysAreRefused) {
    const std::string file = MinisignSign(key_, dir_ / "catalog.xml", "version:7");
    const MinisignKey other = MakeMinisignKey(dir_.path(), "other");
    std::string changedComment = file;
    // "version:9" has the same length as "version:7", so only the trusted comment's text changes,
    // and only its own signature check should fail.
    changedComment.replace(changedComment.find("version:7"), 9, "version:9");

    struct Case {
        const char* what;
        std::string signatureFile, keyLine, document, error;
    };
    // "another key" gives only a prefix, since the text goes on with a key id that differs each
    // run. "three lines" searches back from before the final newline, which drops the last line.
    // "untrusted comment over its line" puts 1100 'x's before the rest of the file.
    const std::vector<Case> cases = {
        {"changed document", file, key_.publicLine, document_ + " ",
         "verify: the signature does not match the document"},
        {"changed trusted comment", changedComment, key_.publicLine, document_,
         "verify: the trusted comment's signature does not match it"},
        {"another key", file, other.publicLine, document_, "verify: signed by key "},
        {"a key line that is not a key", file, "RWQ-not-a-key", document_,
         "key: not a minisign public key (the base64 of 42 bytes)"},
        {"the .pub file's comment line", file, "untrusted comment: minisign public key", document_,
         "key: not a minisign public key (the base64 of 42 bytes)"},
        {"too large", file + std::string(5000, '\n'), key_.publicLine, document_,
         "signature: the signature file is larger than 4096 bytes"},
        {"untrusted comment over its line",
         "untrusted comment: " + std::string(1100, 'x') + file.substr(file.find('\n')),
         key_.publicLine, document_, "signature: the untrusted comment is longer than its line"},
        {"three lines", file.substr(0, file.rfind('\n', file.size() - 2) + 1), key_.publicLine,
         document_, "signature: the signature file has fewer than its four lines"},
        {"no comment first", file.substr(file.find('\n') + 1) + "x\n", key_.publicLine, document_,
         "signature: the signature file does not start with an untrusted comment"},
        {"empty", "", key_.publicLine, document_,
         "signature: the signature file has fewer than its four lines"},
    };
    // As in the signing test, only each expected prefix must match.
    for (const Case& c : cases) {
        std::string error = Check(c.signatureFile, c.keyLine, c.document);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
    }
}

TEST(MinisignKeyId, ReadsAsTheToolPrintsIt) {
    // The text lists the id's bytes from last to first in upper-case hex, so 0xef comes first.
    minisign::KeyId id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(minisign::KeyIdText(id), "EFCDAB8967452301");
}

}  // namespace
}  // namespace tgm::test
