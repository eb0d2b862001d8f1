// Catalogs a site signs: with CatalogPublicKeys set, the product list and the catalog load only
// with a valid signature of one of those keys, and a catalog older than one already accepted is
// refused; each refusal is one Error line naming the document and why.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/registry_settings.h"
#include "resources/public_identity.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/catalog/log_capture.h"
#include "tests/catalog/small_catalog.h"
#include "tests/config/registry_test_support.h"
#include "tests/support/minisign_tool.h"

namespace tgm {
namespace {

using test::HttpServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// SetUp and the tests read and write LogFilePath, LogLevel, ProductListURL and CatalogPublicKeys
// under this key in HKEY_LOCAL_MACHINE.
constexpr const char* kControlKey = kSettingsKeyPath;

using test::CatalogWith;

// REG_MULTI_SZ bytes of the lines.
std::string MultiSz(const std::vector<std::string>& lines) {
    // The Sz bytes of each line are appended in order, and one more NUL closes the list. For {"a",
    // "b"} that gives Sz("a"), then Sz("b"), then '\0'.
    std::string bytes;
    for (const auto& line : lines) bytes += test::Sz(line);
    return bytes + std::string(1, '\0');
}

// Members are built in the order they are declared, so the registry folder, the log folder and the
// server all exist before SetUp writes to them. They are torn down in reverse order, so settings_
// goes first.
class SignedCatalogTest : public ::testing::Test {
  protected:
    // EachFlawRefusesTheLoadWithItsReason runs SetUp again for each case. Each run rewrites the
    // registry values, makes a new site key, trusts only that key and republishes both documents
    // signed with it, which undoes the previous case's changes.
    void SetUp() override {
        if (!std::filesystem::exists(test::kMinisignTool))
            GTEST_SKIP() << "Debian's minisign is not installed (scripts/setup.sh installs it)";
        test::StoreValue(HKEY_LOCAL_MACHINE, kControlKey, "LogFilePath", REG_SZ,
                         test::Sz(log_.dir().str()));
        test::StoreValue(HKEY_LOCAL_MACHINE, kControlKey, "LogLevel", REG_DWORD,
                         test::DwordBytes(15));
        test::StoreValue(HKEY_LOCAL_MACHINE, kControlKey, "ProductListURL", REG_SZ,
                         test::Sz(server_.Url("/list.xml")));
        // The log folder, the level mask of 15 and the list address are stored before the key is
        // made, so every later Assign logs into log_.
        site_ = test::MakeMinisignKey(keys_.path(), "site");
        TrustKeys({site_.publicLine});
        // The list sends the Arcade product to /arcade.xml on the same server. The catalog is
        // signed with version:5, which the first test later compares older and equal versions
        // against.
        Publish("/list.xml",
                "<Response><Products><Product><ProductName>Arcade</ProductName><URL>" +
                    server_.Url("/arcade.xml") + "</URL></Product></Products></Response>",
                "version:1");
        Publish("/arcade.xml", CatalogWith("pinball"), "version:5");
    }

    void TrustKeys(const std::vector<std::string>& lines) {
        test::StoreValue(HKEY_LOCAL_MACHINE, kControlKey, "CatalogPublicKeys", REG_MULTI_SZ,
                         MultiSz(lines));
    }

    // Serves body at path, signed by key with the trusted comment (unsigned when it is empty).
    void Publish(const std::string& path, const std::string& body, const std::string& comment,
                 const test::MinisignKey* key = nullptr) {
        // The counter keeps going across repeated SetUp runs, so each body gets its own file.
        // MinisignSign signs that file, while the server serves the same bytes from memory.
        const auto file = files_ / ("doc" + std::to_string(++published_));
        std::ofstream(file, std::ios::binary) << body;
        server_.Set(path, HttpServer::Response::Text(body));
        // When the comment is empty, no .minisig is set, so any signature already served for that
        // path stays.
        if (!comment.empty())
            server_.Set(path + ".minisig", HttpServer::Response::Text(test::MinisignSign(
                                               key ? *key : site_, file, comment)));
    }

    // A productid assignment by a fresh settings object (what a new process would do).
    std::shared_ptr<const ProductSettings> Assign() {
        // settings_ is released before Acquire, so this fixture's reference does not keep the
        // previous object alive across the call.
        settings_.reset();
        settings_ = CRegistrySettings::Acquire();
        return settings_->LoadCatalog(settings_->LoadSettings("arcade"));
    }

    test::ScopedRegistryDir registry_;
    test::LogCapture log_;
    test::TempDir keys_, files_;
    HttpServer server_;
    test::MinisignKey site_;
    int published_ = 0;
    std::shared_ptr<CRegistrySettings> settings_;
};

// A catalog is refused only when its version is below the highest version already accepted; an
// equal version still loads.
TEST_F(SignedCatalogTest, SignedDocumentsLoadAndAnOlderCatalogIsThenRefused) {
    auto loaded = Assign();
    ASSERT_TRUE(loaded->catalogLoaded);
    EXPECT_EQ(loaded->games.GetGameIdList(), "pinball");
    EXPECT_THAT(log_.Errors(), IsEmpty());

    // A mirror serves an older catalog, validly signed once.
    Publish("/arcade.xml", CatalogWith("old"), "version:4");
    // The refused catalog leaves catalogLoaded false and logs exactly one Error line, which names
    // the address and both versions.
    EXPECT_FALSE(Assign()->catalogLoaded);
    EXPECT_THAT(log_.Errors(),
                ElementsAre("The catalog " + server_.Url("/arcade.xml") +
                            " is not trusted: version 4 is older than the catalog already seen "
                            "(version 5)."));

    // The same version again, and a newer one, are fine.
    Publish("/arcade.xml", CatalogWith("again"), "version:5");
    EXPECT_EQ(Assign()->games.GetGameIdList(), "again");
    // A trusted comment with a field after the version still loads, and it raises the version
    // already seen to 6.
    Publish("/arcade.xml", CatalogWith("newer"), "version:6 timestamp:1");
    EXPECT_EQ(Assign()->games.GetGameIdList(), "newer");
    // Version 5 loaded a moment ago, but it is now older than 6, so the same number is refused
    // this time.
    Publish("/arcade.xml", CatalogWith("old"), "version:5");
    EXPECT_FALSE(Assign()->catalogLoaded);
}

TEST_F(SignedCatalogTest, ASecondKeyLetsTheSiteRotateAndThePastedPubFileIsRead) {
    const test::MinisignKey next = test::MakeMinisignKey(keys_.path(), "next");
    // The first line is the header of a pasted .pub file. It sits beside both key lines and does
    // not stop the load.
    TrustKeys({"untrusted comment: minisign public key", site_.publicLine, next.publicLine});
    Publish("/arcade.xml", CatalogWith("rotated"), "version:9", &next);
    auto loaded = Assign();
    // On failure, the logged errors are printed so the reason shows up in the output.
    EXPECT_TRUE(loaded->catalogLoaded) << ::testing::PrintToString(log_.Errors());
    EXPECT_EQ(loaded->games.GetGameIdList(), "rotated");
}

TEST_F(SignedCatalogTest, EachFlawRefusesTheLoadWithItsReason) {
    const test::MinisignKey stranger = test::MakeMinisignKey(keys_.path(), "stranger");
    const std::string catalog = "The catalog " + server_.Url("/arcade.xml") + " is not trusted: ";
    const std::string list = "The product list " + server_.Url("/list.xml") + " is not trusted: ";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;  // the start of the first Error line
    };
    // Each case's error holds only the start of the expected Error line. For the untrusted key and
    // the unsigned list, the message goes on with details the test does not compare.
    const std::vector<Case> cases = {
        {"no signature",
         [&] { server_.Set("/arcade.xml.minisig", HttpServer::Response::Text("gone", 404)); },
         catalog + "its signature " + server_.Url("/arcade.xml.minisig") +
             " could not be fetched: the server answered 404."},
        {"a key not trusted",
         [&] { Publish("/arcade.xml", CatalogWith("x"), "version:9", &stranger); },
         catalog + "it is signed by key "},
        {"changed after signing",
         [&] { server_.Set("/arcade.xml", HttpServer::Response::Text(CatalogWith("evil"))); },
         catalog + "the signature does not match the document."},
        {"no version", [&] { Publish("/arcade.xml", CatalogWith("x"), "timestamp:1"); },
         catalog + "its signature's trusted comment has no version (version:N)."},
        {"a signature file over 4 KiB",
         [&] {
             // 5000 bytes is over the 4096-byte limit that the error names.
             server_.Set("/arcade.xml.minisig", HttpServer::Response::Text(std::string(5000, 'x')));
         },
         catalog + "the signature file is larger than 4096 bytes."},
        {"an untrusted comment over its line",
         [&] {
             // An untrusted comment of more than 2000 characters, then three short lines that fill
             // out the rest of a signature file's layout.
             server_.Set("/arcade.xml.minisig",
                         HttpServer::Response::Text("untrusted comment: " + std::string(2000, 'x') +
                                                    "\na\nb\nc\n"));
         },
         catalog + "the untrusted comment is longer than its line may be (1024 bytes)."},
        {"an unsigned product list",
         [&] { server_.Set("/list.xml.minisig", HttpServer::Response::Text("gone", 404)); },
         list + "its signature "},
        {"a key line that is not a key",
         [&] {
             // One malformed key line refuses the load, even though the other line trusts the key
             // that signed both documents.
             TrustKeys({site_.publicLine, "RWQnot a key"});
         },
         "CatalogPublicKeys holds a line that is not a minisign public key (the base64 of 42 "
         "bytes): RWQnot a key."},
    };
    for (const Case& c : cases) {
        // SetUp restores a fully signed, trusted state, so each case's arrange changes exactly one
        // thing.
        SetUp();
        c.arrange();
        // The log keeps growing across cases, so only the Error lines logged after this point
        // belong to the case.
        const std::size_t before = log_.Errors().size();
        auto loaded = Assign();
        EXPECT_FALSE(loaded->catalogLoaded) << c.what;
        EXPECT_EQ(loaded->games.GetGameIdList(), "") << c.what;
        std::vector<std::string> errors = log_.Errors();
        ASSERT_GT(errors.size(), before) << c.what;
        // Only the first new Error line is checked, and only up to the length of the expected
        // start.
        EXPECT_EQ(errors[before].substr(0, c.error.size()), c.error)
            << c.what << ": " << errors[before];
    }
}

TEST_F(SignedCatalogTest, WithoutKeysNothingIsAskedOfTheSite) {
    registry::UniqueKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kControlKey, 0, KEY_ALL_ACCESS, key.put()),
              ERROR_SUCCESS);
    // With CatalogPublicKeys deleted, signatures are not required.
    ASSERT_EQ(RegDeleteValueA(key.get(), "CatalogPublicKeys"), ERROR_SUCCESS);
    // The body is replaced without a new signature, and the earlier .minisig files are still
    // served. The load succeeds only because no signature is asked for, which the request check
    // below confirms.
    server_.Set("/arcade.xml", HttpServer::Response::Text(CatalogWith("plain")));
    EXPECT_EQ(Assign()->games.GetGameIdList(), "plain");
    for (const auto& request : server_.Requests())
        EXPECT_EQ(request.path.find(".minisig"), std::string::npos) << request.path;
}

}  // namespace
}  // namespace tgm
