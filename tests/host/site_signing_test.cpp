// `tgm site make --sign` and `tgm site check --key` as child processes, with keys made by
// Debian's minisign tool: what they sign, the tool and the control's own loaders accept, and
// each signature a control would refuse is a line of the check.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "catalog/game_catalog.h"
#include "catalog/product_list.h"
#include "catalog/signed_document.h"
#include "testing/built_paths.h"
#include "testing/child.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/support/minisign_tool.h"

namespace tgm {
namespace {

using test::HttpServer;
namespace stdfs = std::filesystem;

class SiteSigningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp stops the test body from running, so a machine without the minisign
        // tool reports these tests as skipped instead of failed.
        if (!stdfs::exists(test::kMinisignTool))
            GTEST_SKIP() << "Debian's minisign is not installed (scripts/setup.sh installs it)";
        // The site's sources: the installer's content flows into the made catalog, which is why
        // the tests below rewrite sample-setup.exe to make the catalog change and its old
        // signature stop matching.
        stdfs::create_directories(site_ / "games");
        std::ofstream(site_ / "games" / "sample-setup.exe") << "#!/bin/sh\necho sample\n";
        std::ofstream(site_ / "games" / "sample.game") << "Title=Sample Quest\n";
        // key_ is made without a password, so Make can sign with it while MINISIGN_PASSWORD is
        // cleared and no terminal is present.
        key_ = test::MakeMinisignKey(keys_.path(), "site");
    }

    // `tgm site make` of the site, with no terminal to ask a password on and the given
    // environment (NAME=VALUE words) in place of MINISIGN_PASSWORD.
    test::RunResult Make(std::vector<std::string> extra, std::vector<std::string> env = {}) {
        // setsid -w runs tgm in a new session with no controlling terminal and waits for it, so a
        // password prompt has no terminal to reach; env -u drops any MINISIGN_PASSWORD the test
        // runner has, so only the words passed in env can set one.
        std::vector<std::string> argv = {"/usr/bin/setsid", "-w", "/usr/bin/env", "-u",
                                         "MINISIGN_PASSWORD"};
        // The env words sit between `env -u NAME` and the tgm path, so env takes them as
        // NAME=VALUE assignments for the child it starts.
        argv.insert(argv.end(), env.begin(), env.end());
        // --url is the server's root, so the addresses written into the documents point at this
        // test server, which Publish then fills.
        argv.insert(argv.end(),
                    {test::built::kTgm, "site", "make", site_.str(), "--url", server_.Url("/")});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test::Run(argv);
    }

    // Check needs no secret key, so it runs tgm directly; key is either the path of the public key
    // file or the public key line itself.
    test::RunResult Check(const std::string& key) {
        return test::Run(
            {test::built::kTgm, "site", "check", server_.Url("/productlist.xml"), "--key", key});
    }

    // Serves every file of the site folder as it is now.
    void Publish() {
        // Each regular file under site_ is served at its path relative to the site root, e.g.
        // site_/demo/catalog.xml becomes /demo/catalog.xml; the content is read now, so a later
        // change to the site needs another Publish.
        for (const auto& entry : stdfs::recursive_directory_iterator(site_.path())) {
            if (!entry.is_regular_file()) continue;
            std::string path = "/" + stdfs::relative(entry.path(), site_.path()).generic_string();
            server_.Set(path, HttpServer::Response::Text(test::ReadFile(entry.path())));
        }
    }

    // The versions the control's own loaders accept for the published list and catalog, with
    // the site's key as the machine's only key; -1 for a document they refuse.
    std::pair<std::int64_t, std::int64_t> ControlAccepts(std::int64_t lowestCatalogVersion) {
        std::string error;
        // EXPECT_TRUE here because an ASSERT cannot return from a function that returns a value.
        auto key = minisign::ParsePublicKey(key_.publicLine, &error);
        EXPECT_TRUE(key) << error;
        // The list check takes any version; the catalog check takes the caller's lowest catalog
        // version; after a load each check's version field holds the version it read.
        SignatureCheck listCheck{{*key}, 0, 0}, catalogCheck{{*key}, lowestCatalogVersion, 0};
        CProductList list;
        CGameCatalog catalog;
        const bool listLoaded = list.Load(server_.Url("/productlist.xml"), &listCheck);
        // The catalog's address comes from the loaded list's "demo" entry, so the list has to be
        // loaded first.
        const bool catalogLoaded =
            catalog.Load(list.FindCatalogUrl("demo"), DocumentSource::Remote, &catalogCheck);
        // -1 stands for a refusal so the pair compares directly with the expected versions.
        return {listLoaded ? listCheck.version : -1, catalogLoaded ? catalogCheck.version : -1};
    }

    // The keys live in a folder apart from site_, so Publish, which serves all of site_, never
    // puts the secret key on the server.
    test::TempDir site_, keys_;
    test::MinisignKey key_;
    HttpServer server_;
};

// Two signed makes in a row: the first signs at version 1, the second at 2, and each round checks
// the make's report, minisign's own verify, the control's loaders and `tgm site check` with both
// forms of key.
TEST_F(SiteSigningTest, SignaturesPassTheToolTheControlAndCheckAndEachMakeRaisesTheVersion) {
    for (std::int64_t version : {1, 2}) {
        SCOPED_TRACE(version);
        auto made = Make({"--sign", key_.secret.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_NE(made.out.find("catalog.xml.minisig: version " + std::to_string(version)),
                  std::string::npos)
            << made.out;
        for (const stdfs::path& document :
             {site_ / "demo" / "catalog.xml", site_ / "productlist.xml"}) {
            auto tool = test::MinisignVerify(key_, document);
            EXPECT_EQ(tool.exitCode, 0) << document << tool.out << tool.err;
            // The tab after the number makes the match exact: "version:1\t" cannot match inside
            // "version:10\t".
            EXPECT_NE(tool.out.find("Trusted comment: version:" + std::to_string(version) + "\t"),
                      std::string::npos)
                << tool.out;
        }
        Publish();
        // Passing the current version as the lowest catalog version also shows that in round 2 a
        // version-2 catalog passes a floor of 2.
        EXPECT_EQ(ControlAccepts(version), std::pair(version, version));

        // Both forms --key accepts: the public key file's path and the bare public key line.
        for (const std::string& key : {key_.publicFile.string(), key_.publicLine}) {
            auto check = Check(key);
            EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
            EXPECT_NE(check.out.find("signed " + server_.Url("/demo/catalog.xml") + ": version " +
                                     std::to_string(version)),
                      std::string::npos)
                << check.out;
        }
    }
    // Made again without the key: the signatures stay, and the one whose document changed is
    // named. The control refuses that document.
    std::ofstream(site_ / "games" / "sample-setup.exe") << "#!/bin/sh\necho changed\n";
    // An unsigned make after the installer changed: the catalog's content changes, so its old
    // signature no longer matches and make notes it; the product list's signature is not named.
    auto unsigned_ = Make({});
    ASSERT_EQ(unsigned_.exitCode, 0) << unsigned_.err;
    EXPECT_NE(unsigned_.out.find("note: " + (site_ / "demo" / "catalog.xml.minisig").string() +
                                 " no longer matches its document"),
              std::string::npos)
        << unsigned_.out;
    EXPECT_EQ(unsigned_.out.find("productlist.xml.minisig no longer"), std::string::npos);
    Publish();
    // With a floor of 0 the catalog's refusal comes from the mismatched signature, not from its
    // version; the list is still accepted at version 2.
    EXPECT_EQ(ControlAccepts(0), (std::pair<std::int64_t, std::int64_t>(2, -1)));
}

TEST_F(SiteSigningTest, CheckNamesEachDocumentAControlWouldRefuse) {
    // Signed once at version 1; every case starts from these files.
    ASSERT_EQ(Make({"--sign", key_.secret.string()}).exitCode, 0);
    // A second key pair whose public line the first case checks with, so both documents are signed
    // by a key the check was not given.
    const test::MinisignKey other = test::MakeMinisignKey(keys_.path(), "other");
    const std::string list = server_.Url("/productlist.xml");
    const std::string catalog = server_.Url("/demo/catalog.xml");
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string key;
        std::vector<std::string> lines;  // each a line of the output
        // 1 for documents the check refuses; the last case expects 2 for a --key that does not
        // parse.
        int exitCode = 1;
    };
    const Case cases[] = {
        {"another key",
         [] {},
         other.publicLine,
         {"The product list " + list + " is not trusted: it is signed by key ",
          "The catalog " + catalog + " is not trusted: it is signed by key "}},
        {"a changed catalog",
         [&] {
             // Only the served catalog changes, by one appended newline; the site file and its
             // signature stay, so the list still verifies at version 1 while the catalog's
             // signature no longer matches.
             server_.Set(
                 "/demo/catalog.xml",
                 HttpServer::Response::Text(test::ReadFile(site_ / "demo" / "catalog.xml") + "\n"));
         },
         key_.publicLine,
         {"signed " + list + ": version 1",
          "The catalog " + catalog +
              " is not trusted: the signature does not match the document."}},
        {"a missing signature",
         [&] { server_.Set("/productlist.xml.minisig", HttpServer::Response::Text("", 404)); },
         key_.publicLine,
         {"The product list " + list + " is not trusted: its signature " + list +
              ".minisig could not be fetched: the server answered 404",
          "signed " + catalog + ": version 1"}},
        {"a signature without a version",
         [&] {
             // Re-signs the catalog in the site folder with a trusted comment holding no
             // version:N, then serves the new signature; the list keeps its signature as made.
             test::MinisignSign(key_, site_ / "demo" / "catalog.xml", "no version here");
             Publish();
         },
         key_.publicFile.string(),
         {"The catalog " + catalog +
          " is not trusted: its signature's trusted comment has no version (version:N)."}},
        {"a key that is not one",
         [] {},
         "RWQ-not-a-key",
         {"tgm site: --key: 'RWQ-not-a-key': not a minisign public key"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Publishing before each change puts the site's files back on the server, so the 404 or
        // altered catalog of one case does not carry into the next; the site-folder change of the
        // fourth case does stay for the fifth, which expects only the key error.
        Publish();
        c.change();
        auto run = Check(c.key);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const auto& line : c.lines)
            EXPECT_NE(("\n" + run.out + run.err).find("\n" + line), std::string::npos)
                << line << "\n"
                << run.out << run.err;
    }
}

// A site first signed with minisign alone at version:41 carries on at 42, while the product list,
// with no signature yet, starts at 1; then a signature that cannot be read stops the make with
// exit code 1 before any document is rewritten.
TEST_F(SiteSigningTest, VersionsFollowTheSignatureBesideAndOneUnreadableStopsTheMake) {
    // An unsigned make first, so there is a catalog for the tool to sign.
    ASSERT_EQ(Make({}).exitCode, 0);
    // A site signed so far with the tool alone.
    test::MinisignSign(key_, site_ / "demo" / "catalog.xml", "version:41");
    auto made = Make({"--sign", key_.secret.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("catalog.xml.minisig: version 42"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("productlist.xml.minisig: version 1"), std::string::npos) << made.out;

    const stdfs::path signature = site_ / "demo" / "catalog.xml.minisig";
    // One line replaces the signature, fewer than the four lines make needs to read a version.
    std::ofstream(signature) << "not a signature\n";
    // The installer changes too, so a make that went ahead would rewrite the catalog; comparing
    // with this copy afterwards shows the refused make wrote nothing.
    const std::string before = test::ReadFile(site_ / "demo" / "catalog.xml");
    std::ofstream(site_ / "games" / "sample-setup.exe") << "#!/bin/sh\necho changed\n";
    auto refused = Make({"--sign", key_.secret.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("cannot tell the version of " + signature.string() +
                               ": the signature file has fewer than its four lines (move it "
                               "away to start again at version 1)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(test::ReadFile(site_ / "demo" / "catalog.xml"), before);
}

// A password-protected key fails without a terminal and without MINISIGN_PASSWORD, and signs once
// the password is given in the environment.
TEST_F(SiteSigningTest, APasswordKeyTakesMinisignPasswordAndWithoutOneNothingIsWritten) {
    const test::MinisignKey locked = test::MakeMinisignKey(keys_.path(), "locked", "open sesame");
    auto noTerminal = Make({"--sign", locked.secret.string()});
    EXPECT_EQ(noTerminal.exitCode, 1);
    EXPECT_NE(noTerminal.err.find("cannot sign: the secret key " + locked.secret.string() +
                                  " has a password: set MINISIGN_PASSWORD or run on a terminal"),
              std::string::npos)
        << noTerminal.err;
    // No make has succeeded yet in this test, so a missing product list shows the refused make
    // wrote not even the unsigned documents.
    EXPECT_FALSE(stdfs::exists(site_ / "productlist.xml"));

    // Make's env -u has already cleared any inherited value, so this word is the only source of
    // the password.
    auto made = Make({"--sign", locked.secret.string()}, {"MINISIGN_PASSWORD=open sesame"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const stdfs::path& document :
         {site_ / "demo" / "catalog.xml", site_ / "productlist.xml"}) {
        auto tool = test::MinisignVerify(locked, document);
        EXPECT_EQ(tool.exitCode, 0) << document << tool.out << tool.err;
    }
}

}  // namespace
}  // namespace tgm
