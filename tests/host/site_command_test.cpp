// `tgm site make` and `tgm site check` as child processes, against a real folder of installers
// served by the test's HTTP server.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "testing/built_paths.h"
#include "testing/child.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace tgm {
namespace {

using test::HttpServer;
namespace stdfs = std::filesystem;

void WriteFile(const stdfs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const stdfs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

test::RunResult Tgm(std::vector<std::string> args) {
    args.insert(args.begin(), test::built::kTgm);
    return test::Run(args);
}

class SiteCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(site_ / "games");
        WriteFile(site_ / "games" / "sample-setup.exe", "#!/bin/sh\necho sample\n");
        WriteFile(site_ / "games" / "puzzle.exe", std::string(70000, 'p'));
        WriteFile(site_ / "games" / "puzzle.game",
                  "# the puzzle's records\n"
                  "InstallPathKey=HKEY_CURRENT_USER\\Software\\Puzzle & Co\\InstallPath\n"
                  "UseTambleStream=yes\n");
        auto made = Tgm({"site", "make", site_.str(), "--url", server_.Url("/")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // Serves every file of the site folder as it is now.
    void Publish() {
        for (const auto& entry : stdfs::recursive_directory_iterator(site_.path())) {
            if (!entry.is_regular_file()) continue;
            std::string path = "/" + stdfs::relative(entry.path(), site_.path()).generic_string();
            server_.Set(path, HttpServer::Response::Text(ReadFile(entry.path())));
        }
    }

    test::RunResult Check(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"site", "check", server_.Url("/productlist.xml")};
        args.insert(args.end(), extra.begin(), extra.end());
        return Tgm(args);
    }

    test::TempDir site_;
    HttpServer server_;
};

TEST_F(SiteCommandTest, MakeWritesACatalogThatCheckAccepts) {
    std::string catalog = ReadFile(site_ / "demo" / "catalog.xml");
    EXPECT_NE(catalog.find("<ID>sample</ID>"), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("<Length>70000</Length>"), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("<InstallPathKey>HKEY_CURRENT_USER\\Software\\Puzzle &amp; Co\\"
                           "InstallPath</InstallPathKey>"),
              std::string::npos)
        << catalog;
    EXPECT_NE(catalog.find("<UseTambleStream/>"), std::string::npos) << catalog;
    EXPECT_NE(ReadFile(site_ / "productlist.xml").find(server_.Url("/demo/catalog.xml")),
              std::string::npos);

    Publish();
    auto run = Check();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("all 2 games match"), std::string::npos) << run.out;
}

TEST_F(SiteCommandTest, MakeDigestsAreTheInstallersSha1) {
    std::string catalog = ReadFile(site_ / "demo" / "catalog.xml");
    auto run =
        test::Run({"/bin/sh", "-c", "sha1sum " + (site_ / "games" / "sample-setup.exe").string()});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(catalog.find("<Digest>" + run.out.substr(0, 40) + "</Digest>"), std::string::npos)
        << catalog;
}

TEST_F(SiteCommandTest, CheckNamesTheGameAndWhatDiffers) {
    Publish();
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"changed installer",
         [&] {
             server_.Set("/games/puzzle.exe", HttpServer::Response::Text(std::string(69999, 'q')));
         },
         {"puzzle: Length catalog 70000, served 69999", "puzzle: Digest catalog "}},
        {"same length, other bytes",
         [&] {
             server_.Set("/games/puzzle.exe", HttpServer::Response::Text(std::string(70000, 'q')));
         },
         {"puzzle: Digest catalog "}},
        {"installer gone",
         [&] { server_.Set("/games/sample-setup.exe", HttpServer::Response::Text("gone", 404)); },
         {"sample: URL no answer: " + server_.Url("/games/sample-setup.exe")}},
        {"key that does not parse",
         [&] {
             std::string catalog = ReadFile(site_ / "demo" / "catalog.xml");
             std::string from = "HKEY_CURRENT_USER\\";
             catalog.replace(catalog.find(from), from.size(), "HKEY_CURENT_USER\\");
             server_.Set("/demo/catalog.xml", HttpServer::Response::Text(catalog));
         },
         {"puzzle: InstallPathKey does not parse: HKEY_CURENT_USER\\Software"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Publish();
        c.change();
        auto run = Check();
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        for (const auto& text : c.expected)
            EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("the site has mismatches"), std::string::npos) << run.out;
    }
}

TEST_F(SiteCommandTest, CheckSaysWhichProductsTheListHas) {
    Publish();
    auto run = Check({"--product", "demoo"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("product 'demoo' is not in the product list (it has: demo)"),
              std::string::npos)
        << run.err;
}

TEST(SiteCommandUsage, BadArgumentsExitTwo) {
    for (std::vector<std::string> args : {std::vector<std::string>{"site"},
                                          {"site", "make", "/nowhere"},
                                          {"site", "make", "/nowhere", "--url", "ftp://x"},
                                          {"site", "check"},
                                          {"site", "publish"}}) {
        auto run = Tgm(args);
        EXPECT_EQ(run.exitCode, 2) << args.size();
        EXPECT_NE(run.err.find("usage: tgm site"), std::string::npos) << run.err;
    }
    auto help = Tgm({"site", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace tgm
