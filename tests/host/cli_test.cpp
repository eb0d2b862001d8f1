// The `tgm` command's conventions, run as a child process: what it says when the registry
// store can't be read.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/built_paths.h"
#include "testing/child.h"
#include "testing/demo_world.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/script_file.h"

namespace tgm {
namespace {

// Each test of this fixture gets its own registry folder, and the tests find the hive files under
// reg.dir().
class CliTest : public ::testing::Test {
  protected:
    test::ScopedRegistryDir reg;
};

// A damaged machine hive is named with what is wrong with it, never taken for a control that
// is not registered or a setting that is not set.
TEST_F(CliTest, DamagedStoreIsNamedNotTakenForMissingSettings) {
    // 4096 'x' bytes in the machine hive's file make it unreadable as a hive.
    const std::string hive = (reg.dir() / "HKLM.hive").string();
    ASSERT_TRUE(test::WriteFile(hive, std::string(4096, 'x')));
    // Three commands that all need the machine hive: the game list, one game's status, and page
    // data.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {test::built::kTgm, "games", "--productid", "demo"},
             {test::built::kTgm, "status", "sample", "--productid", "demo"},
             {test::built::kTgm, "data", "get", "k"}}) {
        auto r = test::Run(args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        // The error must name the damaged file by its path and must never report the control as
        // unregistered.
        EXPECT_NE(r.err.find(hive + " is damaged"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not registered"), std::string::npos) << r.err;
    }
    // info still succeeds and shows the damage on its registered line.
    auto info = test::Run({test::built::kTgm, "info"});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_NE(info.out.find("registered:        unknown: The hive file " + hive + " is damaged"),
              std::string::npos)
        << info.out;
    // The damaged file must be left exactly as written; no command may rewrite it.
    EXPECT_EQ(test::ReadFile(hive), std::string(4096, 'x'));
}

// `tgm register --user` writes the user's own classes, which the merged view shows: the
// control counts as registered without anything written to the machine's hive.
TEST_F(CliTest, RegistersForOneUser) {
    // The class id whose InprocServer32 key the per-user registration must create.
    const std::string clsid = "{CC32D4D8-2A0B-4CEB-B105-C9B968379105}";
    auto r = test::Run({test::built::kTgm, "register", "--user"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("for this user"), std::string::npos) << r.out;
    // Registering for the user alone must not create the machine hive at all.
    EXPECT_FALSE(std::filesystem::exists(reg.dir() / "HKLM.hive"));
    auto user = test::Run({test::built::kTgm, "reg", "query",
                           "HKCU\\Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32"});
    EXPECT_NE(user.out.find("libTambleGameManager.so"), std::string::npos) << user.err;
    auto info = test::Run({test::built::kTgm, "info"});
    EXPECT_NE(info.out.find("registered:        yes"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("control version:"), std::string::npos) << info.out;

    // unregister --user must undo it, so info shows registered no again.
    ASSERT_EQ(test::Run({test::built::kTgm, "unregister", "--user"}).exitCode, 0);
    info = test::Run({test::built::kTgm, "info"});
    EXPECT_NE(info.out.find("registered:        no"), std::string::npos) << info.out;
}

// Usage errors exit 2 everywhere with one line of what is wrong and one pointing at the help;
// a mistyped command gets the closest one suggested.
TEST_F(CliTest, UsageErrorsAreTwoLinesAndExitTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Each case gives the arguments after the program name and a fragment the error must contain.
    const Case kCases[] = {
        {{}, "a COMMAND is needed"},
        {{"instal", "sample"}, "unknown command 'instal'; did you mean install?"},
        {{"gmaes"}, "did you mean games?"},
        {{"games", "--frobnicate"}, "unknown option --frobnicate"},
        {{"status"}, "missing argument"},
        {{"register", "a", "b"}, "give one module at most"},
        {{"reg"}, "an operation is needed"},
        {{"reg", "qurey", "HKLM"}, "unknown operation 'qurey'"},
        {{"reg", "query", "HKXX\\Software"}, "unknown hive 'HKXX'"},
        {{"reg", "add", "HKCU\\S", "/t", "REG_WORD", "/d", "1"}, "unknown type 'REG_WORD'"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> argv{test::built::kTgm};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = test::Run(argv);
        // Used only to label a failing case.
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exitCode, 2) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        // Exactly two newline characters: the line saying what is wrong and the one pointing at
        // --help.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        // A usage error writes nothing to standard output.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliTest, VersionAndHelpWithinEightyColumns) {
    for (const char* v : {"--version", "version"}) {
        auto r = test::Run({test::built::kTgm, v});
        EXPECT_EQ(r.exitCode, 0);
        // TGM_VERSION is a string macro joined to the literal at compile time, so both spellings
        // must print exactly this line.
        EXPECT_EQ(r.out, "tgm " TGM_VERSION "\n");
    }
    for (const char* command :
         {"games", "status", "install", "launch", "ps", "stop", "uninstall", "tokens", "data",
          "log", "register", "unregister", "info", "reg", "settings"}) {
        auto r = test::Run({test::built::kTgm, command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << command << ": " << line;
    }
    auto r = test::Run({test::built::kTgm, "--help"});
    // The top-level help must list version as a command, indented by two spaces.
    EXPECT_NE(r.out.find("  version"), std::string::npos);
}

// A control that is not ready says what is missing, as far as the host can tell.
TEST_F(CliTest, NotReadySaysTheCause) {
    // Registering first makes the failures below come from the missing product settings, not from
    // a missing registration.
    ASSERT_EQ(test::Run({test::built::kTgm, "register"}).exitCode, 0);
    auto noProduct = test::Run({test::built::kTgm, "games"});
    EXPECT_EQ(noProduct.exitCode, 1);
    EXPECT_NE(noProduct.err.find("no product was named: give --productid"), std::string::npos)
        << noProduct.err;
    auto noList = test::Run({test::built::kTgm, "games", "--productid", "demo"});
    EXPECT_EQ(noList.exitCode, 1);
    EXPECT_NE(noList.err.find("ProductListURL is not set. Set it with: tgm reg add"),
              std::string::npos)
        << noList.err;
}

// Past a set ProductListURL, the cause is the list's server, its answer or its products, as the
// control tells its host.
TEST(CliNotReady, SaysWhatIsWrongWithTheProductList) {
    // Each case sets ProductListURL again, and games must then fail with exit code 1 and that
    // cause.
    test::DemoWorld world;
    const std::string key = "HKLM\\Software\\Quorvane\\TambleGameManager";
    struct Case {
        std::string listUrl, product, expected;
    };
    const Case cases[] = {
        {world.url() + "/productlist.xml", "demoo",
         "The product list " + world.url() +
             "/productlist.xml names no product 'demoo' (it "
             "has: demo)."},
        // Nothing listens on port 1 of the loopback address.
        {"http://127.0.0.1:1/productlist.xml", "demo",
         "The product list http://127.0.0.1:1/productlist.xml could not be loaded: "},
        {world.url() + "/nothing.xml", "demo",
         "The product list " + world.url() + "/nothing.xml could not be loaded: " +
             "Product List parse error (line 0, char 0) : 00000194 : The server answered with "
             "HTTP status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // /f lets each case replace the value the previous case left.
        ASSERT_EQ(world.RunTgm({"reg", "add", key, "/v", "ProductListURL", "/d", c.listUrl, "/f"})
                      .exitCode,
                  0);
        auto games = world.RunTgm({"games", "--productid", c.product});
        EXPECT_EQ(games.exitCode, 1);
        EXPECT_NE(games.err.find(c.expected), std::string::npos) << games.err;
    }
}

// Without --productid, TGM_PRODUCTID names the product, else the product list's only product;
// a list of several or none says what it holds. Commands that read no catalog need neither.
TEST(CliDefaultProduct, TheOnlyProductOfTheListElseWhatTheListHolds) {
    test::DemoWorld world;
    const std::string key = "HKLM\\Software\\Quorvane\\TambleGameManager";
    const std::string catalog = world.url() + "/demo/catalog.xml";
    // One Product entry under the given name, pointing at the demo catalog.
    auto product = [&](const std::string& name) {
        return "<Product><ProductName>" + name + "</ProductName><URL>" + catalog +
               "</URL></Product>";
    };
    struct Case {
        std::string products, env;
        int exitCode;
        std::string expected;
    };
    // In order: one product is taken without being named; two without TGM_PRODUCTID fail and list
    // both names sorted; TGM_PRODUCTID picks one of two; an empty list says it names none.
    const Case cases[] = {
        {product("Demo"), "", 0, "sample"},
        {product("demo") + product("arcade"), "", 1,
         "tgm games: the control is not ready: no product was named: give --productid (or "
         "TGM_PRODUCTID); the product list names arcade, demo."},
        {product("demo") + product("arcade"), "arcade", 0, "sample"},
        {"", "", 1,
         "no product was named: give --productid (or TGM_PRODUCTID); the product "
         "list names no products."},
    };
    // The list is a local file, rewritten for each case, while ProductListURL points at it once.
    const std::string list = world.path("products.xml");
    ASSERT_EQ(world.RunTgm({"reg", "add", key, "/v", "ProductListURL", "/d", list, "/f"}).exitCode,
              0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.products + " TGM_PRODUCTID=" + c.env);
        ASSERT_TRUE(
            test::WriteFile(list, "<Response><Products>" + c.products + "</Products></Response>"));
        // TGM_PRODUCTID is set or cleared for each case and cleared again right after the command,
        // so no later case or test inherits it.
        if (c.env.empty())
            unsetenv("TGM_PRODUCTID");
        else
            setenv("TGM_PRODUCTID", c.env.c_str(), 1);
        auto games = world.RunTgm({"games"});
        unsetenv("TGM_PRODUCTID");
        EXPECT_EQ(games.exitCode, c.exitCode) << games.err;
        // A success prints its list to standard output and a failure prints to standard error, so
        // both are searched.
        EXPECT_NE((games.out + games.err).find(c.expected), std::string::npos)
            << games.out << games.err;
        // The page data needs no product, whatever the list holds.
        EXPECT_EQ(world.RunTgm({"data", "set", "k", "v"}).exitCode, 0);
    }
}

// With the site's server stopped, games, status and launch of an installed game work from the
// catalog the last load saved, saying so in one line; install does not, a catalog saved more
// than 30 days ago is not used, nor is any while signatures are required.
TEST(CliSavedCatalog, ServesWhileTheSiteIsUnreachable) {
    test::DemoWorld world;
    namespace stdfs = std::filesystem;
    // Installing loads the catalog from the site, which saves it for this user.
    ASSERT_EQ(world.RunTgm({"install", "sample", "--productid", "demo"}).exitCode, 0);
    const stdfs::path saved = world.path("cache/tgm/catalogs/demo.catalog");
    ASSERT_TRUE(stdfs::exists(saved));
    // The saved catalog must be readable and writable by its owner alone, and its folder open to
    // its owner alone.
    EXPECT_EQ(stdfs::status(saved).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);
    EXPECT_EQ(stdfs::status(saved.parent_path()).permissions() & stdfs::perms::all,
              stdfs::perms::owner_all);
    // From here on, every request to the site fails.
    world.StopServer();

    const std::string offline = "The site is unreachable (The product list ";
    auto games = world.RunTgm({"games", "--productid", "demo"});
    EXPECT_EQ(games.exitCode, 0) << games.err;
    EXPECT_NE(games.out.find("sample  installed"), std::string::npos) << games.out;
    EXPECT_NE(games.err.find(offline), std::string::npos) << games.err;
    // The single notice line must say when the catalog was saved, in UTC.
    EXPECT_NE(games.err.find(" UTC."), std::string::npos) << games.err;
    EXPECT_EQ(std::count(games.err.begin(), games.err.end(), '\n'), 1) << games.err;
    auto status = world.RunTgm({"status", "sample", "--productid", "demo"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("sample: installed"), std::string::npos) << status.out;
    auto launch = world.RunTgm({"launch", "sample", "--productid", "demo"});
    EXPECT_EQ(launch.exitCode, 0) << launch.err;
    EXPECT_NE(launch.out.find("sample: game ended"), std::string::npos) << launch.out;
    // Installing needs the live site, so it fails even though the saved catalog lists the game.
    auto install = world.RunTgm({"install", "puzzle", "--productid", "demo"});
    EXPECT_EQ(install.exitCode, 1);
    EXPECT_NE(install.err.find("the control is not ready"), std::string::npos) << install.err;

    const std::string key = "HKLM\\Software\\Quorvane\\TambleGameManager";
    // While CatalogPublicKeys is set the saved catalog must be refused. The value is deleted again
    // before the age check below.
    ASSERT_EQ(world
                  .RunTgm({"reg", "add", key, "/v", "CatalogPublicKeys", "/t", "REG_MULTI_SZ", "/d",
                           "RWQBAgMEBQYHCAoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygp", "/f"})
                  .exitCode,
              0);
    auto signedOnly = world.RunTgm({"games", "--productid", "demo"});
    EXPECT_EQ(signedOnly.exitCode, 1);
    EXPECT_NE(signedOnly.err.find(
                  "The catalog saved for this user is not used while CatalogPublicKeys is set."),
              std::string::npos)
        << signedOnly.err;
    ASSERT_EQ(world.RunTgm({"reg", "delete", key, "/v", "CatalogPublicKeys", "/f"}).exitCode, 0);

    // Saved 31 days ago: too old, and gone once found so.
    std::string content = test::ReadFile(saved.string());
    // at points just past "\nsaved ". The number up to the next newline is the save time in
    // seconds since the epoch, and it is replaced by now minus 2,678,400 seconds (31 days).
    const auto at = content.find("\nsaved ") + 7;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    content.replace(at, content.find('\n', at) - at, std::to_string(now - 31 * 24 * 3600));
    ASSERT_TRUE(test::WriteFile(saved.string(), content));
    auto old = world.RunTgm({"games", "--productid", "demo"});
    EXPECT_EQ(old.exitCode, 1);
    EXPECT_NE(old.err.find("is older than 30 days."), std::string::npos) << old.err;
    // A catalog found too old is removed.
    EXPECT_FALSE(stdfs::exists(saved));
}

TEST(CliInstall, AFailedDownloadNamesTheHttpStatus) {
    test::DemoWorld world;
    // The catalog's installer link is pointed at a file the server does not have, so the download
    // gets a 404.
    const std::string catalogFile = world.path("site/demo/catalog.xml");
    std::string catalog = test::ReadFile(catalogFile);
    const std::string from = "/games/sample-setup.exe";
    ASSERT_NE(catalog.find(from), std::string::npos);
    catalog.replace(catalog.find(from), from.size(), "/games/missing-setup.exe");
    ASSERT_TRUE(test::WriteFile(catalogFile, catalog));

    auto install = world.RunTgm({"install", "sample", "--productid", "demo"});
    EXPECT_EQ(install.exitCode, 1);
    EXPECT_NE(install.err.find("sample: the installer download failed: The server answered 404 "
                               "Not Found for " +
                               world.url() + "/games/missing-setup.exe"),
              std::string::npos)
        << install.err;
}

// A site signed with Debian's minisign tool alone installs on a machine that requires its key,
// over plain http (the signature, not the transport, is the trust); a byte changed in the
// catalog afterwards is refused with the cause, and so is a catalog of another key.
TEST(CliSigned, ASignedSiteInstallsAndAChangedCatalogIsRefused) {
    // Skipped rather than failed where the minisign tool is absent.
    if (!std::filesystem::exists(test::kMinisignTool)) GTEST_SKIP() << "no minisign tool";
    test::DemoWorld world;
    const test::MinisignKey site = test::MakeMinisignKey(world.path(""), "site");
    const test::MinisignKey other = test::MakeMinisignKey(world.path(""), "other");
    const std::string list = world.path("site/productlist.xml");
    const std::string catalog = world.path("site/demo/catalog.xml");
    // Both the product list and the catalog are signed with the site key, the key
    // CatalogPublicKeys then names.
    test::MinisignSign(site, list, "version:1");
    test::MinisignSign(site, catalog, "version:1");
    ASSERT_EQ(world
                  .RunTgm({"reg", "add", "HKLM\\Software\\Quorvane\\TambleGameManager", "/v",
                           "CatalogPublicKeys", "/t", "REG_MULTI_SZ", "/d", site.publicLine, "/f"})
                  .exitCode,
              0);

    auto install = world.RunTgm({"install", "sample", "--productid", "demo"});
    EXPECT_EQ(install.exitCode, 0) << install.err;

    // A trailing space added after signing changes the catalog, so its signature no longer
    // matches.
    ASSERT_TRUE(test::WriteFile(catalog, test::ReadFile(catalog) + " "));
    auto changed = world.RunTgm({"games", "--productid", "demo"});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.err.find("The catalog " + world.url() +
                               "/demo/catalog.xml is not trusted: the signature does not match "
                               "the document."),
              std::string::npos)
        << changed.err;

    // Signed again with a key that was never registered: the signature is well formed, but its key
    // is not allowed.
    test::MinisignSign(other, catalog, "version:2");
    auto stranger = world.RunTgm({"games", "--productid", "demo"});
    EXPECT_EQ(stranger.exitCode, 1);
    EXPECT_NE(stranger.err.find("which is not in CatalogPublicKeys"), std::string::npos)
        << stranger.err;
}

// Results on standard output (one JSON document with --json), progress and status lines on
// standard error.
TEST(CliJson, ResultsOnStdoutProgressOnStderr) {
    test::DemoWorld world;
    // With --json, standard output must hold one JSON array.
    auto games = world.RunTgm({"games", "--json", "--productid", "demo"});
    ASSERT_EQ(games.exitCode, 0) << games.err;
    auto list = nlohmann::json::parse(games.out);
    ASSERT_TRUE(list.is_array());
    std::set<std::string> ids;
    for (const auto& g : list) {
        ids.insert(g.at("id").get<std::string>());
        if (g.at("id") != "sample") continue;
        EXPECT_EQ(g.at("status"), "not installed");
        // code 0 goes with not installed; after the install below, status gives code 2.
        EXPECT_EQ(g.at("code"), 0);
    }
    EXPECT_TRUE(ids.count("sample") && ids.count("arcade")) << games.out;

    auto install = world.RunTgm({"install", "sample", "--productid", "demo"});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    // Progress percentages go to standard error only, never to standard output.
    EXPECT_EQ(install.out.find('%'), std::string::npos) << install.out;
    EXPECT_NE(install.err.find("sample"), std::string::npos) << install.err;
    EXPECT_NE(install.err.find('%'), std::string::npos) << install.err;

    auto status = world.RunTgm({"status", "sample", "--json", "--productid", "demo"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    auto doc = nlohmann::json::parse(status.out);
    EXPECT_EQ(doc.at("status"), "installed");
    EXPECT_EQ(doc.at("code"), 2);
    EXPECT_TRUE(doc.at("tokens").contains("enabled"));
    auto tokens = world.RunTgm({"tokens", "sample", "--json", "--productid", "demo"});
    ASSERT_EQ(tokens.exitCode, 0) << tokens.err;
    EXPECT_EQ(nlohmann::json::parse(tokens.out).at("id"), "sample");

    ASSERT_EQ(world.RunTgm({"data", "set", "greeting", "hello there"}).exitCode, 0);
    auto data = world.RunTgm({"data", "get", "greeting", "--json"});
    ASSERT_EQ(data.exitCode, 0) << data.err;
    // Data set with no scope option is reported with scope machine.
    EXPECT_EQ(
        nlohmann::json::parse(data.out),
        (nlohmann::json{{"key", "greeting"}, {"scope", "machine"}, {"value", "hello there"}}));

    auto info = world.RunTgm({"info", "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    auto i = nlohmann::json::parse(info.out);
    EXPECT_EQ(i.at("registered"), true);
    EXPECT_TRUE(i.at("control_version").is_string());
    EXPECT_TRUE(i.at("product_list").is_string());
}

// `tgm info` says whether a page bridge answers for this user on the port, and otherwise the
// one command that starts one: the user service where a service manager runs for the user.
TEST_F(CliTest, InfoSaysWhetherABridgeAnswersAndHowToStartOne) {
    test::TempDir runtime;
    // The user's runtime folder for the commands this test runs, put back when it ends.
    struct RuntimeDir {
        std::optional<std::string> saved;
        explicit RuntimeDir(const std::string& dir) {
            if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved = v;
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        }
        ~RuntimeDir() {
            if (saved)
                ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
        }
    } scopedRuntime(runtime.str());
    // Runs info --json against a port and returns its bridge object; a non-zero exit is recorded,
    // but the output is still parsed.
    auto bridgeInfo = [](std::uint16_t port) {
        auto r =
            test::Run({test::built::kTgm, "info", "--json", "--bridge-port", std::to_string(port)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out).at("bridge");
    };

    std::vector<std::string> argv{test::built::kTgm, "bridge", "--port", "0"};
    // --allow-root is added only when the test itself runs as root.
    if (::getuid() == 0) argv.push_back("--allow-root");
    std::uint16_t port = 0;
    {
        // Port 0 lets the bridge choose a free port, which is read back from its first line.
        test::Child bridge(argv, "");
        // "tgm bridge: VERSION listening on 127.0.0.1:PORT and [::1]:PORT ..."
        const auto line = bridge.ReadLine(std::chrono::seconds(20));
        ASSERT_TRUE(line) << "the bridge said nothing";
        const auto at = line->find("127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << *line;
        port = static_cast<std::uint16_t>(std::stoi(line->substr(at + 10)));
        // While the bridge runs, info must report it answering and offer no start command.
        EXPECT_EQ(bridgeInfo(port),
                  (nlohmann::json{{"address", "127.0.0.1:" + std::to_string(port)},
                                  {"answers", true},
                                  {"start_command", nullptr}}));
        auto text = test::Run({test::built::kTgm, "info", "--bridge-port", std::to_string(port)});
        EXPECT_NE(text.out.find("page bridge:       answers at 127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << text.out;
    }

    // Nothing listens there any more.
    auto gone = bridgeInfo(port);
    // The child ended with the block above, so the port no longer answers, and with no systemd
    // folder the suggestion is the bare command.
    EXPECT_EQ(gone.at("answers"), false);
    EXPECT_EQ(gone.at("start_command"), "tgm bridge");
    // A systemd folder in the runtime directory makes info suggest the user service instead.
    std::filesystem::create_directory(runtime.path() / "systemd");
    auto text = test::Run({test::built::kTgm, "info", "--bridge-port", std::to_string(port)});
    EXPECT_NE(text.out.find("page bridge:       none answers for this user at 127.0.0.1:" +
                            std::to_string(port) +
                            "; start it with `systemctl --user start tgm-bridge.service`"),
              std::string::npos)
        << text.out;

    // The port's owner answers the handshake and closes it with 4004: no bridge for this user.
    test::HttpServer owner;
    const std::string reason = "no game manager runs for this user";
    test::HttpServer::Response closed;
    closed.status = 101;
    closed.headers = {{"Upgrade", "websocket"}};
    closed.sendContentLength = false;
    // The close frame described above; its length byte counts the two code bytes plus the reason.
    closed.body =
        std::string{'\x88', static_cast<char>(2 + reason.size()), '\x0f', '\xa4'} + reason;
    owner.Set("/", closed);
    // A 101 handshake followed by that close counts as no bridge, after exactly one request.
    EXPECT_EQ(bridgeInfo(owner.port()).at("answers"), false);
    EXPECT_EQ(owner.RequestCount(), 1u);
    // The same body with status 403 is reported as answering.
    closed.status = 403;
    owner.Set("/", closed);
    EXPECT_EQ(bridgeInfo(owner.port()).at("answers"), true);
}

// `tgm info` says where a game started now would run: in a scope of the user's service
// manager, or in a process group alone, and then why.
TEST_F(CliTest, InfoSaysWhereGamesRun) {
    test::TempDir dir;
    // The manager folder holds systemd/private and the none folder holds nothing. Each serves as
    // XDG_RUNTIME_DIR in one of the cases.
    std::filesystem::create_directories(dir / "manager/systemd");
    ASSERT_TRUE(test::WriteFile(dir / "manager/systemd/private", ""));
    std::filesystem::create_directories(dir / "none");
    // Runners as `systemd-run --scope` behaves: one that becomes the program, one that refuses.
    for (const auto& [folder, body] :
         {std::pair<std::string, std::string>{"works",
                                              "while [ \"$1\" != -- ]; do shift; done\n"
                                              "shift\nexec \"$@\"\n"},
          {"refuses",
           "echo 'Failed to connect to bus: No such file or directory' >&2\nexit 1\n"}}) {
        std::filesystem::create_directories(dir / folder);
        test::WriteScript(dir / folder / "systemd-run", body);
    }
    struct Case {
        std::string runtime, path;
        nlohmann::json sessions;
        std::string line;
    } cases[] = {
        {"none",
         "works",
         {{"scope_runner", nullptr}, {"scopes", false}, {"scope_problem", nullptr}},
         "games:             each in a process group of its own (no service manager of the user "
         "runs)"},
        {"manager",
         "works",
         {{"scope_runner", (dir / "works/systemd-run").string()},
          {"scopes", true},
          {"scope_problem", nullptr}},
         "games:             each in a scope of the user's service manager (" +
             (dir / "works/systemd-run").string() + ")"},
        {"manager",
         "refuses",
         {{"scope_runner", (dir / "refuses/systemd-run").string()},
          {"scopes", false},
          {"scope_problem", (dir / "refuses/systemd-run").string() +
                                " failed: Failed to connect to bus: No such file or directory"}},
         "games:             each in a process group of its own; no scope: " +
             (dir / "refuses/systemd-run").string() +
             " failed: Failed to connect to bus: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime + " " + c.path);
        // info runs through /usr/bin/env with the case's runtime folder and a PATH that puts the
        // fake systemd-run first.
        const std::vector<std::string> env{
            "/usr/bin/env", "XDG_RUNTIME_DIR=" + (dir / c.runtime).string(),
            "PATH=" + (dir / c.path).string() + ":/usr/bin:/bin", test::built::kTgm, "info"};
        auto json = env;
        json.push_back("--json");
        auto r = test::Run(json);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // game_sessions must match exactly, nulls included.
        EXPECT_EQ(nlohmann::json::parse(r.out).at("game_sessions"), c.sessions);
        auto text = test::Run(env);
        // The expected line must appear whole, ending in a newline.
        EXPECT_NE(text.out.find(c.line + "\n"), std::string::npos) << text.out;
    }
}

}  // namespace
}  // namespace tgm
