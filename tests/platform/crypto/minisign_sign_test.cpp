// Secret keys made by Debian's minisign tool, used by our signing: what it signs the tool and our
// own check accept, and each key file or password that is refused.

#include <fstream>
#include <variant>

#include <gtest/gtest.h>

#include "platform/crypto/minisign.h"
#include "platform/crypto/minisign_sign.h"
#include "testing/temp_dir.h"
#include "tests/support/minisign_tool.h"

namespace tgm::test {
namespace {

// Fixture for the signing tests. SetUp writes kDocument to catalog.xml in a fresh temp folder, and
// the tool checks that file against the .minisig beside it.
class MinisignSignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The check comes first, so machines without the tool skip instead of failing. GTEST_SKIP
        // in SetUp also keeps the test body from running.
        if (!std::filesystem::exists(kMinisignTool))
            GTEST_SKIP() << "Debian's minisign is not installed (scripts/setup.sh installs it)";
        // Binary mode keeps the file byte for byte equal to kDocument, the same bytes Sign and
        // Verify are given, so the tool and our check see one document.
        std::ofstream(document_, std::ios::binary) << kDocument;
    }

    // The key file of key, unlocked with password; the error text when that fails.
    std::variant<minisign::SigningKey, std::string> Unlock(const std::string& keyFile,
                                                           const std::string& password) {
        std::string error;
        // Each stage adds its own prefix, "parse: " or "unlock: ". Tests can then tell a refused
        // file from a refused password by the start of the text alone.
        auto file = minisign::ParseSecretKeyFile(keyFile, &error);
        if (!file) return "parse: " + error;
        auto key = minisign::UnlockSecretKey(*file, password, &error);
        if (!key) return "unlock: " + error;
        // The SigningKey is moved out of the optional into the variant's first alternative; any
        // failure returns the string alternative instead.
        return std::move(*key);
    }

    // Signs the document with key and checks the signature with the tool and with our check.
    void ExpectSignatureAccepted(const minisign::SigningKey& signer, const MinisignKey& key) {
        // The trusted comment holds a tab. The tool's output is searched for it unchanged below,
        // so Sign must not alter or escape it.
        const std::string signature = signer.Sign(kDocument, "version:3\tfile:catalog.xml");
        // The tool reads the signature from the document's path plus ".minisig", so the signature
        // must be written there before MinisignVerify runs.
        std::ofstream(document_.string() + ".minisig", std::ios::binary) << signature;
        RunResult tool = MinisignVerify(key, document_);
        EXPECT_EQ(tool.exitCode, 0) << tool.out << tool.err;
        EXPECT_NE(tool.out.find("Trusted comment: version:3\tfile:catalog.xml"), std::string::npos)
            << tool.out;

        std::string error;
        // Both parses share one error string, so if both fail the assertion message shows only the
        // second failure.
        auto publicKey = minisign::ParsePublicKey(key.publicLine, &error);
        auto parsed = minisign::ParseSignature(signature, &error);
        ASSERT_TRUE(publicKey && parsed) << error;
        EXPECT_EQ(signer.Id(), publicKey->id);
        // Sign produces the prehashed form; the legacy form would fail this expectation.
        EXPECT_TRUE(parsed->prehashed);
        EXPECT_TRUE(minisign::Verify(*parsed, *publicKey, kDocument, &error)) << error;
        // One extra byte must fail, so the pass above cannot come from a check that accepts
        // anything.
        EXPECT_FALSE(minisign::Verify(*parsed, *publicKey, std::string(kDocument) + " ", &error));
    }

    // One definition feeds the file on disk, Sign and Verify, so all three work on identical
    // bytes.
    static constexpr char kDocument[] = "<Response><Games/></Response>\n";
    TempDir dir_;
    // Declared after dir_ because members are initialized in declaration order; above dir_ it
    // would use a TempDir not yet constructed.
    std::filesystem::path document_ = dir_ / "catalog.xml";
};

TEST_F(MinisignSignTest, AKeyWithoutPasswordSignsWhatTheToolAccepts) {
    // The key is made without a password, so Unlock must succeed whatever password it is given;
    // "ignored" stands for any text.
    const MinisignKey key = MakeMinisignKey(dir_.path(), "open");
    auto signer = Unlock(ReadFile(key.secret), "ignored");
    ASSERT_TRUE(std::holds_alternative<minisign::SigningKey>(signer))
        << std::get<std::string>(signer);
    ExpectSignatureAccepted(std::get<minisign::SigningKey>(signer), key);
}

TEST_F(MinisignSignTest, APasswordKeyUnlocksWithItsPasswordOnly) {
    const MinisignKey key = MakeMinisignKey(dir_.path(), "locked", "correct horse");
    const std::string file = ReadFile(key.secret);
    // One character short of the real password must be refused at unlock, with exact text, while
    // the file itself still parses.
    auto wrong = Unlock(file, "correct hors");
    ASSERT_TRUE(std::holds_alternative<std::string>(wrong));
    EXPECT_EQ(std::get<std::string>(wrong), "unlock: wrong password for the secret key");

    auto signer = Unlock(file, "correct horse");
    ASSERT_TRUE(std::holds_alternative<minisign::SigningKey>(signer))
        << std::get<std::string>(signer);
    ExpectSignatureAccepted(std::get<minisign::SigningKey>(signer), key);
}

TEST_F(MinisignSignTest, KeyFilesThatAreNotSecretKeysAreRefused) {
    const MinisignKey key = MakeMinisignKey(dir_.path(), "open");
    const std::string file = ReadFile(key.secret);
    // Index just past the first newline, where the key's base64 line begins; the edits below are
    // offsets from it.
    const std::size_t line = file.find('\n') + 1;
    // A byte of the secret key changed (in the base64 of its middle).
    std::string damaged = file;
    // In integer arithmetic (54 + 20) * 4 / 3 is 98, so the character changed is the 99th of the
    // key line.
    const std::size_t secretAt = line + (54 + 20) * 4 / 3;
    // Toggling between 'A' and 'B' always changes the character, whatever it was. Both are base64,
    // so the file still parses and only unlock can detect the change.
    damaged[secretAt] = damaged[secretAt] == 'A' ? 'B' : 'A';
    // The key asks scrypt for a password and for 2^48 bytes of memory.
    std::string greedy = file;
    // Both replacements overwrite spans of equal length, so the key line keeps its size and still
    // decodes. Parsing then reaches the scrypt limits check.
    greedy.replace(line, 8, "RWRTY0Iy");
    greedy.replace(line + 60, 12, "AAAAAAAAAAEA");

    struct Case {
        const char* what;
        std::string file, error;
    } cases[] = {
        {"the public key file", ReadFile(key.publicFile),
         "parse: its key line is not the base64 of a minisign secret key"},
        {"no comment line", file.substr(line),
         "parse: it does not start with an untrusted comment"},
        {"empty", "", "parse: it does not start with an untrusted comment"},
        {"too large", file + std::string(5000, ' '),
         "parse: a secret key file is not larger than 4096 bytes"},
        {"a changed secret key", damaged, "unlock: the secret key is damaged"},
        {"a key asking scrypt for too much", greedy,
         "parse: its password's scrypt asks for more work than a minisign key does"},
    };
    for (const Case& c : cases) {
        // An empty password is used for every case, since each must be refused before a password
        // could matter.
        auto result = Unlock(c.file, "");
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.what;
        const std::string& error = std::get<std::string>(result);
        // Only the expected prefix is compared, so a message may carry further detail after it.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
    }
}

}  // namespace
}  // namespace tgm::test
