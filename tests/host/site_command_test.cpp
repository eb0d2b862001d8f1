// `tgm site make` and `tgm site check` as child processes, against real folders of installers and
// small catalogs served by the test's HTTP server.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "testing/built_paths.h"
#include "testing/child.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace tgm {
namespace {

using test::HttpServer;
namespace stdfs = std::filesystem;

// Writes the text byte for byte, with no newline translation; the temporary stream is closed at
// the end of the statement, so the file is complete before any later read or child process sees
// it.
void WriteFile(const stdfs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file through its buffer in binary mode, so the string holds the bytes exactly as
// stored.
std::string ReadFile(const stdfs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Puts the built `tgm` binary in front of the arguments and runs it as a child, returning its exit
// code and both outputs.
test::RunResult Tgm(std::vector<std::string> args) {
    args.insert(args.begin(), test::built::kTgm);
    return test::Run(args);
}

// The file's digest by coreutils' sha1sum or sha256sum: the hex digits alone.
std::string DigitsOf(const char* tool, const stdfs::path& file) {
    // The path goes inside single quotes so that names with spaces reach the tool as one argument.
    // The tool prints the hex digits, then spaces, then the name, so the text before the first
    // space is the digest: 40 digits for sha1sum, 64 for sha256sum.
    auto run = test::Run({"/bin/sh", "-c", std::string(tool) + " '" + file.string() + "'"});
    EXPECT_EQ(run.exitCode, 0);
    return run.out.substr(0, run.out.find(' '));
}

// Builds a site folder whose games subfolder holds two described installers, one installer without
// a description and one description without an installer, then runs `tgm site make` on it against
// a live HTTP server.
class SiteMakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(games_);
        // Each installer pairs with the `.game` file of the same stem; the puzzle description
        // below has a comment line, spaces around `=`, characters XML must escape and a stream
        // flag, all of which the catalog test expects to see rendered.
        WriteFile(games_ / "sample-setup.exe", "#!/bin/sh\necho sample\n");
        WriteFile(games_ / "sample.game", "Title=Sample Quest\n");
        WriteFile(games_ / "puzzle.exe", std::string(70000, 'p'));
        WriteFile(games_ / "puzzle.game",
                  "# the puzzle's records\n"
                  "Title = Puzzle <Tower>\n"
                  "InstallPathKey=HKEY_CURRENT_USER\\Software\\Puzzle & Co\\InstallPath\n"
                  "UseTambleStream=yes\n");
        // Not games: an installer nobody described, and a description without an installer.
        WriteFile(games_ / "notes.txt", "left here by hand\n");
        WriteFile(games_ / "gone.game", "Title=Gone\n");
    }

    // The `--url` given is the server's root, so the addresses written into the product list and
    // catalog point back at this server, and `Publish` can make them fetchable for `tgm site
    // check`.
    test::RunResult Make(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"site", "make", site_.str(), "--url", server_.Url("/")};
        args.insert(args.end(), extra.begin(), extra.end());
        return Tgm(args);
    }

    // Serves every file of the site folder as it is now.
    void Publish() {
        // Serves each regular file at its path relative to the site root with forward slashes:
        // `site/demo/catalog.xml` becomes `/demo/catalog.xml`. Contents are copied when this runs,
        // so it must follow `Make`, and any later change to the folder needs another call.
        for (const auto& entry : stdfs::recursive_directory_iterator(site_.path())) {
            if (!entry.is_regular_file()) continue;
            std::string path = "/" + stdfs::relative(entry.path(), site_.path()).generic_string();
            server_.Set(path, HttpServer::Response::Text(ReadFile(entry.path())));
        }
    }

    test::TempDir site_;
    // Initialised from `site_`, which is declared first and so already exists; reordering these
    // two fields would build the path from an unconstructed folder.
    stdfs::path games_ = site_ / "games";
    HttpServer server_;
};

TEST_F(SiteMakeTest, DescribedInstallersBecomeGamesWithTheirTitlesAndCheckAcceptsThem) {
    auto made = Make();
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // With no `--product`, the catalog lands under `demo`, the product name that the checks below
    // rely on.
    const std::string catalog = ReadFile(site_ / "demo" / "catalog.xml");
    for (const std::string& text : {
             std::string("<ID>sample</ID>\n      <Title>Sample Quest</Title>"),
             std::string("<Title>Puzzle &lt;Tower&gt;</Title>"),
             std::string("<Length>70000</Length>"),
             "<Digest>sha256:" + DigitsOf("sha256sum", games_ / "sample-setup.exe") + "</Digest>",
             std::string("<InstallPathKey>HKEY_CURRENT_USER\\Software\\Puzzle &amp; Co\\"
                         "InstallPath</InstallPathKey>"),
             std::string("<UseTambleStream/>"),
         })
        EXPECT_NE(catalog.find(text), std::string::npos) << text << "\n" << catalog;
    // Neither the undescribed installer nor the orphan description may leave a trace, not even the
    // orphan's title.
    for (const char* absent : {"notes", "gone", "Gone"})
        EXPECT_EQ(catalog.find(absent), std::string::npos) << absent << "\n" << catalog;
    EXPECT_NE(made.out.find("skipped " + (games_ / "notes.txt").string() + ": no description"),
              std::string::npos)
        << made.out;
    EXPECT_NE(made.out.find("gone.game: no installer"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("sample (Sample Quest)"), std::string::npos) << made.out;

    Publish();
    auto run = Tgm({"site", "check", server_.Url("/productlist.xml")});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // Only sample and puzzle qualify as games, so the check counts 2.
    EXPECT_NE(run.out.find("all 2 games match"), std::string::npos) << run.out;
}

TEST_F(SiteMakeTest, Sha1DigestsAreTheFortyDigitsAloneAndCheckAcceptsThem) {
    auto made = Make({"--digest", "sha1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string catalog = ReadFile(site_ / "demo" / "catalog.xml");
    for (const char* installer : {"sample-setup.exe", "puzzle.exe"}) {
        // The closing `<` in the searched text makes the match fail if anything, such as a `sha1:`
        // prefix placed after the digits, follows them inside the element; a prefix before them
        // fails the match against `<Digest>`.
        const std::string digest = "<Digest>" + DigitsOf("sha1sum", games_ / installer) + "<";
        EXPECT_NE(catalog.find(digest), std::string::npos) << digest << "\n" << catalog;
    }
    Publish();
    auto run = Tgm({"site", "check", server_.Url("/productlist.xml")});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;

    auto unknown = Make({"--digest", "md5"});
    // An unknown digest is a usage error, exit code 2, not a run failure.
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("--digest takes sha256 or sha1"), std::string::npos) << unknown.err;
}

TEST_F(SiteMakeTest, ASecondProductKeepsTheFirstInTheProductList) {
    ASSERT_EQ(Make().exitCode, 0);
    auto second = Make({"--product", "Second"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // Made again under another case of its name: the control takes it for the same product.
    ASSERT_EQ(Make({"--product", "DEMO"}).exitCode, 0);
    const std::string list = ReadFile(site_ / "productlist.xml");
    EXPECT_NE(list.find(server_.Url("/Second/catalog.xml")), std::string::npos) << list;
    EXPECT_NE(list.find(server_.Url("/DEMO/catalog.xml")), std::string::npos) << list;
    // The `DEMO` run replaced the `demo` entry instead of adding a third, while `Second` was kept.
    EXPECT_EQ(list.find(server_.Url("/demo/catalog.xml")), std::string::npos) << list;

    Publish();
    // Lower-case names find the entries written as `Second` and `DEMO`, so the check matches
    // product names without regard to case.
    for (const char* product : {"second", "demo"}) {
        auto run = Tgm({"site", "check", server_.Url("/productlist.xml"), "--product", product});
        EXPECT_EQ(run.exitCode, 0) << product << run.out << run.err;
    }

    // A list that can't be read is never replaced: the products in it would be lost.
    WriteFile(site_ / "productlist.xml", "<Response><Products>");
    auto damaged = Make({"--product", "third"});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.err.find("cannot read the product list"), std::string::npos) << damaged.err;
    EXPECT_EQ(ReadFile(site_ / "productlist.xml"), "<Response><Products>");
}

TEST_F(SiteMakeTest, AnInstallerWhoseIdPlayersCannotUseIsRefused) {
    // The ID comes from the installer's stem, here `big game`, and the space is outside the
    // allowed characters.
    WriteFile(games_ / "big game.exe", "x");
    WriteFile(games_ / "big game.game", "Title=Big\n");
    auto made = Make();
    EXPECT_EQ(made.exitCode, 1);
    EXPECT_NE(made.err.find("the ID 'big game' holds characters other than letters, digits"),
              std::string::npos)
        << made.err;
}

// `tgm site check` on small catalogs, each with what is wrong with it.
class SiteCheckTest : public ::testing::Test {
  protected:
    // 17 bytes: `#!/bin/sh` (9) plus newline, `echo a` (6) plus newline. `sizeof kInstaller - 1`
    // drops the terminating NUL to give that Length.
    static constexpr char kInstaller[] = "#!/bin/sh\necho a\n";

    // The installer is written to disk only so that coreutils can digest it: `digest_` keeps the
    // bare sha1 digits, and `sha256_` carries its `sha256:` prefix.
    void SetUp() override {
        WriteFile(dir_ / "a.exe", kInstaller);
        digest_ = DigitsOf("sha1sum", dir_ / "a.exe");
        sha256_ = "sha256:" + DigitsOf("sha256sum", dir_ / "a.exe");
        server_.Set("/games/a.exe", HttpServer::Response::Text(kInstaller));
    }

    // A Game element; without an id it has no ID element.
    std::string Game(std::optional<std::string> id, std::string url = "", std::string key = "",
                     std::string digest = "") const {
        // Empty strings mean the default, so a case cannot produce an empty URL or Digest element;
        // Length is always the true size of `kInstaller`.
        if (url.empty()) url = server_.Url("/games/a.exe");
        if (digest.empty()) digest = digest_;
        std::string game = "<Game>";
        if (id) game += "<ID>" + *id + "</ID>";
        game += "<URL>" + url + "</URL><Length>" + std::to_string(sizeof kInstaller - 1) +
                "</Length><Digest>" + digest + "</Digest>";
        if (!key.empty()) game += "<InstallPathKey>" + key + "</InstallPathKey>";
        return game + "</Game>";
    }

    // Publishes one product, `demo`, whose catalog carries the settings a valid catalog needs plus
    // the given games. Cases call this first and then overwrite single paths to inject their
    // fault.
    void Serve(const std::string& games) {
        server_.Set(
            "/productlist.xml",
            HttpServer::Response::Text(
                "<Response><Products><Product><ProductName>demo</ProductName><URL>" +
                server_.Url("/demo/catalog.xml") + "</URL></Product></Products></Response>"));
        server_.Set("/demo/catalog.xml", HttpServer::Response::Text(
                                             "<Response><Settings><ProductName>Demo</ProductName>"
                                             "<TambleStreamSite>demo</TambleStreamSite></Settings>"
                                             "<Games>" +
                                             games + "</Games></Response>"));
    }

    test::TempDir dir_;
    std::string digest_, sha256_;
    HttpServer server_;
};

TEST_F(SiteCheckTest, EachProblemIsALineNamingTheGame) {
    struct Case {
        const char* name;
        // Runs inside the loop, after the installer has been reset, so it can replace the
        // installer, the list or the catalog.
        std::function<void()> serve;
        std::vector<std::string> expected;  // in standard output and error together
        std::vector<std::string> extra = {};
    };
    const std::string installerUrl = server_.Url("/games/a.exe");
    const Case cases[] = {
        {"a game without an ID",
         [&] { Serve(Game("a") + Game(std::nullopt)); },
         {"game 2 of the catalog (URL " + installerUrl + "): it has no ID"}},
        {"two games with one ID",
         [&] { Serve(Game("a") + Game("a", server_.Url("/games/other.exe"))); },
         {"a: 2 games have this ID; players get only the first"}},
        {"an ID holding the list separator",
         [&] { Serve(Game("a;b")); },
         {"a;b: the ID 'a;b' holds ';', which separates the IDs of a game list"}},
        {"an ID outside the rule",
         [&] { Serve(Game("a\\b") + Game("\xC3\xA9t\xC3\xA9")); },
         {"a\\b: the ID 'a\\b' holds characters other than letters, digits, '-', '_' and '.'",
          "\xC3\xA9t\xC3\xA9: the ID"}},
        {"an address that is not http or https",
         [&] { Serve(Game("a", "file:///etc/passwd")); },
         {"a: URL is not an http or https address: file:///etc/passwd"}},
        {"an installer that changed",
         [&] {
             // The replacement is 10 bytes, so the check reports a Length of 17 against 10 served
             // and a Digest mismatch.
             Serve(Game("a"));
             server_.Set("/games/a.exe", HttpServer::Response::Text("#!/bin/sh\n"));
         },
         {"a: Length catalog " + std::to_string(sizeof kInstaller - 1) + ", served 10",
          "a: Digest catalog " + digest_ + ", served "}},
        {"a SHA-256 digest of other bytes",
         [&] { Serve(Game("a", "", "", "sha256:" + std::string(64, '0'))); },
         {"a: Digest catalog sha256:" + std::string(64, '0') + ", served " + sha256_}},
        {"a digest too short for its prefix",
         [&] { Serve(Game("a", "", "", sha256_.substr(0, sha256_.size() - 1))); },
         {"a: Digest malformed: " + sha256_.substr(0, sha256_.size() - 1) +
          " (sha256: takes 64 hexadecimal digits, sha1: 40)"}},
        {"an installer that is gone",
         [&] {
             Serve(Game("a"));
             // A 404 for the installer shows up as `no answer` on the URL.
             server_.Set("/games/a.exe", HttpServer::Response::Text("gone", 404));
         },
         {"a: URL no answer: " + installerUrl}},
        {"a key that does not parse",
         [&] { Serve(Game("a", "", "HKEY_CURENT_USER\\Software\\A\\InstallPath")); },
         {"a: InstallPathKey does not parse: HKEY_CURENT_USER\\Software"}},
        {"a product list that cannot be fetched",
         [&] {
             Serve(Game("a"));
             server_.Set("/productlist.xml", HttpServer::Response::Text("no", 404));
         },
         {"cannot load the product list " + server_.Url("/productlist.xml") + ": ", "404"}},
        {"a catalog that cannot be fetched",
         [&] {
             Serve(Game("a"));
             server_.Set("/demo/catalog.xml", HttpServer::Response::Text("no", 500));
         },
         {"cannot load the catalog " + server_.Url("/demo/catalog.xml") + ": ", "500"}},
        {"a catalog without its settings",
         [&] {
             Serve(Game("a"));
             // With a parseable catalog that lacks `Settings`, the load fails with the control's
             // own invalid-data message.
             server_.Set("/demo/catalog.xml",
                         HttpServer::Response::Text("<Response><Games/></Response>"));
         },
         {"cannot load the catalog " + server_.Url("/demo/catalog.xml") +
          ": Invalid data in the auto-update file."}},
        {"a catalog that is not on the web",
         [&] {
             Serve(Game("a"));
             // The list itself loads, but it points at a `file:` catalog, which the check refuses
             // to fetch.
             server_.Set("/productlist.xml",
                         HttpServer::Response::Text("<Response><Products><Product><ProductName>demo"
                                                    "</ProductName><URL>file:///srv/catalog.xml"
                                                    "</URL></Product></Products></Response>"));
         },
         {"the catalog file:///srv/catalog.xml, which is not an http or https address"}},
        {"a product the list does not have",
         [&] { Serve(Game("a")); },
         {"product 'demoo' is not in the product list (it has: demo)"},
         {"--product", "demoo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases replace or remove the installer, so each case starts again from the real
        // 17-byte script.
        server_.Set("/games/a.exe", HttpServer::Response::Text(kInstaller));
        c.serve();
        std::vector<std::string> args = {"site", "check", server_.Url("/productlist.xml")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto run = Tgm(args);
        // Every faulty world must fail with exit code 1, and each expected line may appear in
        // either stream.
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        for (const auto& text : c.expected)
            EXPECT_NE((run.out + run.err).find(text), std::string::npos) << run.out << run.err;
    }

    // The same world without a fault passes, with either kind of digest.
    server_.Set("/games/a.exe", HttpServer::Response::Text(kInstaller));
    // The bare 40 digits, the `sha256:` form and the `sha1:` form are all accepted for the same
    // bytes.
    for (const std::string& digest : {digest_, sha256_, "sha1:" + digest_}) {
        Serve(Game("a", "", "", digest));
        auto clean = Tgm({"site", "check", server_.Url("/productlist.xml")});
        EXPECT_EQ(clean.exitCode, 0) << digest << clean.out << clean.err;
        EXPECT_NE(clean.out.find("all 1 games match"), std::string::npos) << clean.out;
    }
}

TEST(SiteCommandUsage, BadArgumentsExitTwo) {
    // Missing operands, a non-http `--url` and an unknown subcommand are each usage errors: exit
    // code 2 with the usage text on standard error.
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
    // Each line of the help output must fit in 80 columns.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace tgm
