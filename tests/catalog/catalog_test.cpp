// Loading the control's XML documents, the product list and the game catalog, with their lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "catalog/product_list.h"
#include "catalog/xml_document.h"
#include "platform/base/last_error.h"
#include "platform/inet/inet.h"
#include "platform/xml/xml.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/catalog/log_capture.h"
#include "tests/support/fake_env.h"

namespace tgm {
namespace {

using test::HttpServer;
using test::LogCapture;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The smallest Settings block a catalog load accepts. GameCatalog.SettingsFailuresAndEmptyCatalogs
// shows that dropping either ProductName or TambleStreamSite makes the load fail.
const std::string kSettings =
    "<Settings><ProductName>Prod</ProductName><TambleStreamSite>site</TambleStreamSite></Settings>";

std::string Catalog(const std::string& games, const std::string& settings = kSettings) {
    return "<?xml version=\"1.0\"?>\n<Response>\n" + settings + "\n<Games>\n" + games +
           "</Games>\n</Response>\n";
}

// The ID always comes first, followed by any extra child elements unescaped. An empty id produces
// an empty ID element, not a missing one.
std::string Game(const std::string& id, const std::string& extra = "") {
    return "<Game><ID>" + id + "</ID>" + extra + "</Game>\n";
}

// Products appear in the order given. Names and URLs are pasted in unescaped, so duplicate and
// empty names reach the list exactly as written.
std::string ProductList(const std::vector<std::pair<std::string, std::string>>& products) {
    std::string xml = "<Response><Products>";
    for (const auto& [name, url] : products)
        xml += "<Product><ProductName>" + name + "</ProductName><URL>" + url + "</URL></Product>";
    return xml + "</Products></Response>";
}

// Writes a document into a folder and gives its path.
class Files {
  public:
    // Gives back a plain filesystem path rather than a URL. LoadXmlDocument accepts such a path
    // only under DocumentSource::AnyAddress.
    std::string Put(const std::string& name, const std::string& content) {
        EXPECT_TRUE(test::WriteFile(dir_ / name, content));
        return (dir_ / name).string();
    }
    // The same document over http, as a catalog always comes.
    std::string Serve(const std::string& name, const std::string& content) {
        // Registering a name a second time replaces its reply. The returned value is the full http
        // URL of the server for that name.
        server_.Set("/" + name, test::HttpServer::Response::Text(content));
        return server_.Url("/" + name);
    }

  private:
    // Each Files object owns its own folder and server, so a case built inside a loop never sees
    // another case's documents.
    TempDir dir_;
    test::HttpServer server_;
};

// ---- the shared load-and-check ----

TEST(LoadXmlDocument, ChecksBeforeTheParserWithTheLinesOfEachLabel) {
    // parserResult is what the callback returns. result is the value LoadXmlDocument must return,
    // and parserRuns says whether the callback may be reached at all. Together they separate the
    // loader's own checks from the callback's verdict.
    struct Case {
        const char* name;
        std::string content;
        const char* label;
        bool parserResult;
        bool result;
        bool parserRuns;
        std::string errorPattern;  // empty: no Error line
    };
    const Case cases[] = {
        {"accepted", "<Response><A/></Response>", kAutoUpdateLabel, true, true, true, ""},
        {"parser refuses", "<Response/>", kAutoUpdateLabel, false, false, true, ""},
        {"unclosed element", "<Response>\n<Games>\n</Response>\n", kAutoUpdateLabel, true, false,
         false, R"(AutoUpdate parse error \(line 3, char \d+\) : 0000004c : .+)"},
        {"unclosed, product list", "<Response>\n<Products>\n</Response>\n", kProductListLabel, true,
         false, false, R"(Product List parse error \(line 3, char \d+\) : 0000004c : .+)"},
        {"empty error reply", "<Response><Error/><Games/></Response>", kAutoUpdateLabel, true,
         false, false, "Error found in XML response."},
        {"error reply with text", "<Response><Error>busy</Error></Response>", kProductListLabel,
         true, false, false, "Error found in XML response."},
        {"Error elsewhere", "<Response><Games><Error/></Games></Response>", kAutoUpdateLabel, true,
         true, true, ""},
        {"root not Response", "<Other><Error/></Other>", kAutoUpdateLabel, true, true, true, ""},
        {"invalid UTF-8", "<Response>\xFF</Response>", kAutoUpdateLabel, true, false, false,
         R"(AutoUpdate parse error \(line 1, char \d+\) : [0-9a-f]{8} : [\s\S]+)"},
        {"100000 levels",
         std::string("<Response>") +
             [] {
                 // One hundred thousand opened, never closed <a> elements. The expected line names
                 // depth, and the callback never runs.
                 std::string s;
                 for (int i = 0; i < 100000; ++i) s += "<a>";
                 return s;
             }(),
         kAutoUpdateLabel, true, false, false,
         R"(AutoUpdate parse error \(line 1, char \d+\) : [0-9a-f]{8} : .*[Dd]epth.*)"},
    };
    // Each case gets a fresh folder and a fresh log capture, so lines from one case are never
    // counted in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        std::string url = files.Put("doc.xml", c.content);
        LogCapture log;
        bool ran = false;
        // AnyAddress is what lets the bare file path returned by Put be loaded.
        bool result =
            LoadXmlDocument(url, c.label, DocumentSource::AnyAddress, [&](XMLDOMDocument&) {
                ran = true;
                return c.parserResult;
            });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ran, c.parserRuns);
        std::vector<std::string> lines = log.Lines();
        // Even a failed load logs the Loading URL line first, with the " D> " prefix.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], " D> Loading URL: " + url);
        std::vector<std::string> errors = log.Errors();
        if (c.errorPattern.empty()) {
            EXPECT_THAT(errors, IsEmpty());
        } else {
            // A failure produces exactly one error line, whichever check refused the document.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(std::regex_match(errors[0], std::regex(c.errorPattern))) << errors[0];
        }
    }
}

TEST(LoadXmlDocument, FetchAndLoadFailuresCarryTheirOwnReason) {
    // The stall case expects ERROR_INTERNET_TIMEOUT, so it depends on the limit this scoped
    // environment sets. The limit must be in place before any load starts.
    test::ScopedFakeEnv env(std::chrono::milliseconds(300));
    HttpServer server;
    HttpServer::Response stall = HttpServer::Response::Text("<Response/>");
    stall.stallBeforeHeaders = true;
    server.Set("/stall.xml", stall);
    HttpServer::Response cut = HttpServer::Response::Text("<Response><Games></Games></Response>");
    // The client gets only the first 12 bytes, "<Response><G", which ends partway through a tag.
    // The wording of that parse error is not fixed, so the case accepts any parse error.
    cut.cutAfterBytes = 12;
    server.Set("/cut.xml", cut);
    server.Set("/ok.xml", HttpServer::Response::Text("<Response/>"));
    // The redirect is followed to ok.xml and loads with no error line.
    server.Set("/moved.xml", HttpServer::Response::Redirect(server.Url("/ok.xml")));
    TempDir dir;

    struct Case {
        std::string url;
        bool result;
        std::string error;  // exact, or empty for none; "*" for any parse error
    };
    const Case cases[] = {
        {server.Url("/moved.xml"), true, ""},
        {server.Url("/stall.xml"), false,
         "AutoUpdate parse error (line 0, char 0) : 00002ee2 : " +
             SystemErrorText(ERROR_INTERNET_TIMEOUT)},
        {server.Url("/cut.xml"), false, "*"},
        {(dir / "missing.xml").string(), false,
         "AutoUpdate parse error (line 0, char 0) : 00000002 : " +
             SystemErrorText(ERROR_FILE_NOT_FOUND)},
        {"", false, "Failed to load the data file: ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        LogCapture log;
        bool result = LoadXmlDocument(c.url, kAutoUpdateLabel, DocumentSource::AnyAddress,
                                      [](XMLDOMDocument&) { return true; });
        EXPECT_EQ(result, c.result);
        std::vector<std::string> errors = log.Errors();
        if (c.error.empty()) {
            EXPECT_THAT(errors, IsEmpty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            // rfind with position 0 returns 0 only when the line starts with the prefix, so this
            // is a starts-with check.
            if (c.error == "*")
                EXPECT_EQ(errors[0].rfind("AutoUpdate parse error (line ", 0), 0u) << errors[0];
            else
                EXPECT_EQ(errors[0], c.error);
        }
    }
}

// A local document is read only when it is a regular file (a FIFO, a device or the process's own
// input would hold or feed the load); a document named by a downloaded one is fetched over http
// or https only; and a document that trickles in ends within the overall limit.
TEST(LoadXmlDocument, LocalDocumentsAreRegularFilesAndNamedDocumentsAreRemote) {
    Files files;
    const std::string good = files.Put("list.xml", "<Response/>");
    const std::string fifo = good + ".fifo";
    // No writer ever opens the FIFO, so any blocking read of it would never return. That makes it
    // a probe for the regular-file rule.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::HttpServer server;
    server.Set("/list.xml", test::HttpServer::Response::Text("<Response/>"));
    // The body is 10 + 200 + 11 = 221 bytes. Sent one byte every 50 ms, it takes about 11 s, well
    // beyond the 5 s bound checked below.
    auto trickle =
        test::HttpServer::Response::Text("<Response>" + std::string(200, ' ') + "</Response>");
    trickle.chunkSize = 1;
    trickle.chunkDelay = std::chrono::milliseconds(50);
    server.Set("/trickle.xml", trickle);
    struct Case {
        std::string url;
        DocumentSource source;
        bool result;
        // The code is compared as eight lowercase hex digits, the same format the parse-error line
        // uses.
        LONG code;  // of the parse-error line when not loaded
    } cases[] = {
        {good, DocumentSource::AnyAddress, true, 0},
        {"file://" + good, DocumentSource::AnyAddress, true, 0},
        {fifo, DocumentSource::AnyAddress, false, ERROR_ACCESS_DENIED},
        {"/dev/zero", DocumentSource::AnyAddress, false, ERROR_ACCESS_DENIED},
        {"file:///proc/self/fd/0", DocumentSource::AnyAddress, false, ERROR_ACCESS_DENIED},
        {server.Url("/list.xml"), DocumentSource::Remote, true, 0},
        {"file://" + good, DocumentSource::Remote, false, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {good, DocumentSource::Remote, false, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {server.Url("/trickle.xml"), DocumentSource::AnyAddress, false, ERROR_INTERNET_TIMEOUT},
    };
    // Set after the server is built and before any load begins. The trickle case expects this
    // overall limit to end its load with ERROR_INTERNET_TIMEOUT.
    test::ScopedFakeEnv env(std::chrono::milliseconds(1000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        LogCapture log;
        // Timing each load proves that no case, the FIFO and the trickle included, holds the test
        // for long.
        const auto start = std::chrono::steady_clock::now();
        bool result = LoadXmlDocument(c.url, kProductListLabel, c.source,
                                      [](XMLDOMDocument&) { return true; });
        EXPECT_EQ(result, c.result);
        // The trickle would take ten seconds in all; a FIFO without a writer, for ever.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (!c.result) {
            ASSERT_EQ(log.Errors().size(), 1u);
            char code[16];
            // %08x reproduces the code field of the error line, so that " : code : " can be
            // searched for as a substring.
            std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(c.code));
            EXPECT_NE(log.Errors()[0].find(std::string(" : ") + code + " : "), std::string::npos)
                << log.Errors()[0];
        }
    }
}

// ---- product list ----

TEST(ProductList, NamesAreLowerCasedAndTheLastProductWins) {
    Files files;
    // "Games" and "games" collide once lower-cased, and the later URL replaces the earlier one.
    // The empty name is kept as a key of its own, so four products make three entries.
    std::string url = files.Put("list.xml", ProductList({{"Games", "http://first/"},
                                                         {"games", "http://second/"},
                                                         {"Puzzles", "http://puzzles/"},
                                                         {"", "http://unnamed/"}}));
    LogCapture log;
    CProductList list;
    ASSERT_TRUE(list.Load(url));
    EXPECT_TRUE(list.IsLoaded());
    EXPECT_EQ(list.Entries().size(), 3u);

    struct Case {
        const char* id;
        const char* url;
    };
    // The id is lower-cased for lookup but not trimmed, so " games" and "games " miss. A miss
    // returns an empty string, and an empty id finds the unnamed product.
    const Case cases[] = {
        {"games", "http://second/"},    {"GAMES", "http://second/"}, {" games", ""}, {"games ", ""},
        {"pUzZlEs", "http://puzzles/"}, {"", "http://unnamed/"},     {"other", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(list.FindCatalogUrl(c.id), c.url) << c.id;
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST(ProductList, FailingProductsKeepEarlierEntriesAndTheListIsFetchedAgain) {
    HttpServer server;
    // The list served after each failure, used to show that the same CProductList object recovers.
    const std::string good = ProductList({{"A", "http://a/"}});
    struct Case {
        const char* name;
        std::string body;
        std::string error;
        std::size_t entriesKept;
        // Defaults to 200. The error-status case serves a valid list with 404, and the code field
        // 00000194 is 404 in hex.
        int status = 200;
    };
    // Reading stops at the first product missing a field. Products read before it stay in Entries,
    // which is why "third lacks URL" keeps One and Two and never reaches Four. Even so, the list
    // is not marked loaded.
    const Case cases[] = {
        {"third lacks URL",
         "<Response><Products>"
         "<Product><ProductName>One</ProductName><URL>http://1/</URL></Product>"
         "<Product><ProductName>Two</ProductName><URL>http://2/</URL></Product>"
         "<Product><ProductName>Three</ProductName></Product>"
         "<Product><ProductName>Four</ProductName><URL>http://4/</URL></Product>"
         "</Products></Response>",
         "Unable to parse URL in global product list file.", 2},
        {"first lacks name",
         "<Response><Products><Product><URL>http://1/</URL></Product>"
         "</Products></Response>",
         "Unable to parse ProductName in global product list file.", 0},
        {"error reply", "<Response><Error/></Response>", "Error found in XML response.", 0},
        {"not XML", "<html>", "*", 0},
        {"error status", ProductList({{"one", "http://1/"}}),
         "Product List parse error (line 0, char 0) : 00000194 : "
         "The server answered with HTTP status 404",
         0, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case its own path, for example "/third-lacks-URL", so one case's reply never
        // serves another.
        std::string path = std::string("/") + c.name;
        for (char& ch : path)
            if (ch == ' ') ch = '-';
        server.Set(path, HttpServer::Response::Text(c.body, c.status));
        // The baseline lets the count at the end include only this case's fetches.
        std::size_t before = server.RequestCount();
        LogCapture log;
        CProductList list;
        // GetCatalogUrl loads the list from the given URL before the lookup. When that load fails
        // it returns an empty string.
        EXPECT_EQ(list.GetCatalogUrl(server.Url(path), "one"), "");
        EXPECT_FALSE(list.IsLoaded());
        EXPECT_EQ(list.Entries().size(), c.entriesKept);
        std::vector<std::string> errors = log.Errors();
        ASSERT_EQ(errors.size(), 1u);
        if (c.error == "*")
            EXPECT_EQ(errors[0].rfind("Product List parse error (line ", 0), 0u) << errors[0];
        else
            EXPECT_EQ(errors[0], c.error);

        // Not loaded, so the next request fetches again; once it works the list is kept.
        server.Set(path, HttpServer::Response::Text(good));
        // Lookups are case-insensitive, so "a" finds product "A".
        EXPECT_EQ(list.GetCatalogUrl(server.Url(path), "a"), "http://a/");
        EXPECT_TRUE(list.IsLoaded());
        EXPECT_EQ(list.GetCatalogUrl(server.Url(path), "A"), "http://a/");
        // Two requests: the failed fetch and the retry. The "A" lookup is served from the list
        // kept after the retry, without fetching.
        EXPECT_EQ(server.RequestCount(), before + 2);
    }
}

TEST(ProductList, AListWithoutProductsLoadsEmptyAndIsNotFetchedAgain) {
    HttpServer server;
    // A Response with no Products element is still a successful load. It ends marked loaded with
    // zero entries.
    server.Set("/list.xml", HttpServer::Response::Text("<Response><Other/></Response>"));
    LogCapture log;
    CProductList list;
    EXPECT_EQ(list.GetCatalogUrl(server.Url("/list.xml"), "games"), "");
    EXPECT_TRUE(list.IsLoaded());
    EXPECT_EQ(list.GetCatalogUrl(server.Url("/list.xml"), "games"), "");
    // Being loaded, even with nothing in it, is what stops the second call from fetching.
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_THAT(log.Errors(), IsEmpty());
}

// ---- game catalog ----

TEST(GameCatalog, ReadsEveryFieldAndKeepsDefaultsForAbsentOnes) {
    Files files;
    // The first URL of a game wins over a later one, and unknown elements are ignored. Whitespace
    // around the Length digits is trimmed. A UseTambleStream element, whether it holds "false" or
    // is empty, sets the flag. The last game has no ID and is stored under the empty id.
    std::string url = files.Serve(
        "catalog.xml",
        Catalog(
            Game(
                "full",
                "<URL>http://host/full/setup.exe</URL><Length>\n   1048576\n  </Length>"
                "<Digest>ABCDEF0123456789ABCDEF0123456789ABCDEF01</Digest>"
                "<UseTambleStream>false</UseTambleStream>"
                "<InstallPathKey>HKEY_CURRENT_USER\\Software\\V\\Full\\InstallPath</InstallPathKey>"
                "<UninstallPathKey>Software\\V\\Full\\Uninstall</UninstallPathKey>"
                "<CurrentPathKey>Software\\V\\Full\\Dir</CurrentPathKey>"
                "<AlternateParamKey>HKEY_USERS\\P</AlternateParamKey>"
                "<AlternateResultsKey>R</AlternateResultsKey>"
                "<AlternateScoreName>Points</AlternateScoreName>"
                "<AlternateTokenName>Coins</AlternateTokenName>"
                "<AlternateTokenEnableName>CoinsOn</AlternateTokenEnableName>"
                "<Unknown>ignored</Unknown><URL>http://second/</URL>") +
            Game("bare") + Game("streamed", "<UseTambleStream/>") +
            "<Game><URL>http://no-id/</URL></Game>\n"));
    LogCapture log;
    CGameCatalog catalog;
    ASSERT_TRUE(catalog.Load(url));
    EXPECT_THAT(log.Errors(), IsEmpty());
    EXPECT_EQ(catalog.GetProductName(), "Prod");
    EXPECT_EQ(catalog.GetTambleStreamSite(), "site");
    // Ids come out sorted and joined with ';'. The empty id sorts first, which produces the
    // leading ';'.
    EXPECT_EQ(catalog.GetGameIdList(), ";bare;full;streamed");

    GameRecord full;
    catalog.FindGame("full", full);
    EXPECT_EQ(full.ID, "full");
    EXPECT_EQ(full.URL, "http://host/full/setup.exe");
    EXPECT_EQ(full.Length, 1048576u);
    EXPECT_EQ(full.Digest, "ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    EXPECT_TRUE(full.UseTambleStream);
    EXPECT_EQ(full.InstallPathKey, "HKEY_CURRENT_USER\\Software\\V\\Full\\InstallPath");
    EXPECT_EQ(full.UninstallPathKey, "Software\\V\\Full\\Uninstall");
    EXPECT_EQ(full.CurrentPathKey, "Software\\V\\Full\\Dir");
    EXPECT_EQ(full.AlternateParamKey, "HKEY_USERS\\P");
    EXPECT_EQ(full.AlternateResultsKey, "R");
    EXPECT_EQ(full.AlternateScoreName, "Points");
    EXPECT_EQ(full.AlternateTokenName, "Coins");
    EXPECT_EQ(full.AlternateTokenEnableName, "CoinsOn");
    EXPECT_EQ(full.streamFilePath, "");

    GameRecord bare;
    // The preset value is there to show that FindGame replaces the whole record when a game is
    // found: fields the catalog left absent come back empty or zero.
    bare.URL = "left alone?";
    catalog.FindGame("bare", bare);
    EXPECT_EQ(bare.ID, "bare");
    EXPECT_EQ(bare.URL, "");
    EXPECT_EQ(bare.Length, 0u);
    EXPECT_FALSE(bare.UseTambleStream);
    EXPECT_EQ(bare.InstallPathKey, "");

    GameRecord streamed, noId;
    catalog.FindGame("streamed", streamed);
    EXPECT_TRUE(streamed.UseTambleStream);
    catalog.FindGame("", noId);
    EXPECT_EQ(noId.URL, "http://no-id/");
}

TEST(GameCatalog, LengthTextsOfEveryKind) {
    struct Case {
        // valid says whether this Length text leaves the record unlogged. An invalid text logs one
        // error and stores 0.
        const char* text;  // null: no Length element
        DWORD length;
        bool valid;
    };
    // Values above 4294967295 saturate at the DWORD maximum rather than wrapping, however many
    // digits they have, and leading zeros are accepted. Signs, decimal points, exponents, hex,
    // inner spaces, trailing letters and non-ASCII digits are all invalid, and so is an empty
    // element. A missing element is simply 0.
    const Case cases[] = {
        {"1048576", 1048576, true},
        {"0", 0, true},
        {"007", 7, true},
        {"4294967295", 4294967295u, true},
        {"4294967296", 4294967295u, true},
        {"99999999999", 4294967295u, true},
        {"184467440737095516160000", 4294967295u, true},
        {"\n    42\n  ", 42, true},
        {nullptr, 0, true},
        {"", 0, false},
        {"1 0", 0, false},
        {"+5", 0, false},
        {"-5", 0, false},
        {"1.5", 0, false},
        {"1e3", 0, false},
        {"0x10", 0, false},
        {"12abc", 0, false},
        {"\xD9\xA3", 0, false},  // ARABIC-INDIC DIGIT THREE is not a decimal digit here
    };
    std::string games;
    // Ids run g100 to g117, all three digits, so their sorted order matches case order. Odd
    // indexes get a URL, which means the error lines are checked both with and without a File
    // value.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string id = "g" + std::to_string(100 + i);
        std::string url = i % 2 ? "<URL>http://h/" + id + "</URL>" : "";
        std::string length =
            cases[i].text ? "<Length>" + std::string(cases[i].text) + "</Length>" : "";
        games += Game(id, url + length);
    }
    Files files;
    std::string url = files.Serve("catalog.xml", Catalog(games));
    LogCapture log;
    CGameCatalog catalog;
    ASSERT_TRUE(catalog.Load(url));
    EXPECT_EQ(catalog.Games().size(), std::size(cases));  // invalid lengths keep their games

    std::vector<std::string> expectedErrors;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string id = "g" + std::to_string(100 + i);
        SCOPED_TRACE(id);
        GameRecord record;
        // 12345 shows that even an absent or invalid Length overwrites the record's value.
        record.Length = 12345;
        catalog.FindGame(id, record);
        EXPECT_EQ(record.Length, cases[i].length);
        // The line carries the URL, possibly empty, and the Length text exactly as written,
        // untrimmed.
        if (!cases[i].valid)
            expectedErrors.push_back(std::string("Invalid length specified for file.\nFile: ") +
                                     (i % 2 ? "http://h/" + id : "") +
                                     "\nLength: " + cases[i].text);
    }
    // Errors must arrive in document order, one for each invalid case.
    EXPECT_EQ(log.Errors(), expectedErrors);
}

TEST(GameCatalog, IdsAreExactAndTheFirstOfADuplicateWins) {
    Files files;
    std::string url =
        files.Serve("catalog.xml",
                    Catalog(Game("alpha", "<URL>first</URL>") + Game("alpha", "<URL>second</URL>") +
                            Game("Alpha", "<URL>upper</URL>") + Game("b") + Game("C") +
                            Game(" alpha", "<URL>blank</URL>")));
    LogCapture log;
    CGameCatalog catalog;
    ASSERT_TRUE(catalog.Load(url));
    EXPECT_THAT(log.Errors(), IsEmpty());
    // The sort is by byte value, so upper-case ids come before lower-case ones.
    EXPECT_EQ(catalog.GetGameIdList(), "Alpha;C;alpha;b");  // " alpha" trims to "alpha"

    struct Case {
        const char* id;
        const char* url;
    };
    // Lookup is exact and untrimmed. A miss, including the empty id here, leaves the caller's
    // record untouched.
    const Case cases[] = {{"alpha", "first"},
                          {"Alpha", "upper"},
                          {"ALPHA", "default"},
                          {"alpha ", "default"},
                          {"", "default"}};
    for (const auto& c : cases) {
        GameRecord record;
        record.URL = "default";
        catalog.FindGame(c.id, record);
        EXPECT_EQ(record.URL, c.url) << c.id;
    }
}

// The catalog first loads "old", then tries the case's document. Every failing case keeps the old
// games. With TambleStreamSite missing, the ProductName "New" read just before the failure has
// already replaced "Prod", while the old games remain.
TEST(GameCatalog, SettingsFailuresAndEmptyCatalogs) {
    const std::string old = Catalog(Game("old"));
    struct Case {
        const char* name;
        std::string content;
        bool result;
        std::vector<std::string> errors;
        const char* productName;
        const char* idList;
    };
    const Case cases[] = {
        {"no TambleStreamSite",
         Catalog(Game("new"), "<Settings><ProductName>New</ProductName></Settings>"),
         false,
         {"Invalid data in the auto-update file."},
         "New",
         "old"},
        {"no ProductName",
         Catalog(Game("new"), "<Settings><TambleStreamSite>s</TambleStreamSite></Settings>"),
         false,
         {"Invalid data in the auto-update file."},
         "Prod",
         "old"},
        {"no Settings",
         Catalog(Game("new"), ""),
         false,
         {"Invalid data in the auto-update file."},
         "Prod",
         "old"},
        {"root not Response",
         "<Catalog>" + kSettings + "</Catalog>",
         false,
         {"Invalid data in the auto-update file."},
         "Prod",
         "old"},
        {"error reply",
         "<Response><Error>x</Error>" + kSettings + "</Response>",
         false,
         {"Error found in XML response."},
         "Prod",
         "old"},
        {"malformed", "<Response>" + kSettings, false, {"*"}, "Prod", "old"},
        {"no Games", "<Response>" + kSettings + "</Response>", true, {}, "Prod", ""},
        {"empty Games", Catalog(""), true, {}, "Prod", ""},
        {"replaced", Catalog(Game("new")), true, {}, "Prod", "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        CGameCatalog catalog;
        ASSERT_TRUE(catalog.Load(files.Serve("old.xml", old)));
        LogCapture log;
        EXPECT_EQ(catalog.Load(files.Serve("new.xml", c.content)), c.result);
        std::vector<std::string> errors = log.Errors();
        // "*" accepts any AutoUpdate parse error, because the parser's own text varies.
        if (c.errors.size() == 1 && c.errors[0] == "*") {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("AutoUpdate parse error", 0), 0u);
        } else {
            EXPECT_EQ(errors, c.errors);
        }
        EXPECT_EQ(catalog.GetProductName(), c.productName);
        EXPECT_EQ(catalog.GetGameIdList(), c.idList);
        GameRecord record;
        catalog.FindGame("new", record);
        // A lookup of "new" succeeds only when the load actually replaced the games.
        EXPECT_EQ(record.ID, std::string(c.idList) == "new" ? "new" : "");
    }
}

TEST(GameCatalog, EncodingsOfTheDocument) {
    Files files;
    LogCapture log;
    CGameCatalog catalog;
    // Declared ISO-8859-1, the byte 0xE9 is read as é and stored as UTF-8 C3 A9, both in the id
    // and in the URL.
    ASSERT_TRUE(catalog.Load(files.Serve(
        "latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                          Catalog(Game("caf\xE9", "<URL>http://h/\xE9</URL>")).substr(22))));
    GameRecord record;
    catalog.FindGame("caf\xC3\xA9", record);
    EXPECT_EQ(record.URL, "http://h/\xC3\xA9");

    EXPECT_FALSE(catalog.Load(files.Serve("bad.xml", Catalog(Game("caf\xE9")))));
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_EQ(log.Errors()[0].rfind("AutoUpdate parse error (line 5, char ", 0), 0u)
        << log.Errors()[0];
    EXPECT_EQ(catalog.GetGameIdList(), "caf\xC3\xA9");
}

TEST(GameCatalog, ExternalDeclarationsAreNeitherFetchedNorRead) {
    HttpServer server;
    server.Set("/x.dtd", HttpServer::Response::Text("<!ENTITY remote \"REMOTE\">"));
    // An external DTD, plus two external entities pointing at a local file and at the server, both
    // declared in the internal subset.
    const std::string document =
        "<!DOCTYPE Response SYSTEM \"" + server.Url("/x.dtd") +
        "\" [\n"
        "<!ENTITY passwd SYSTEM \"file:///etc/passwd\">\n"
        "<!ENTITY remote2 SYSTEM \"" +
        server.Url("/x.dtd") + "\">]>\n" +
        Catalog(Game("g", "<URL>&passwd;&remote2;&remote;</URL><Digest>d&passwd;</Digest>"))
            .substr(22);  // after the XML declaration
    server.Set("/catalog.xml", HttpServer::Response::Text(document));
    LogCapture log;
    CGameCatalog catalog;
    ASSERT_TRUE(catalog.Load(server.Url("/catalog.xml")));
    GameRecord record;
    catalog.FindGame("g", record);
    // No external entity or DTD content is substituted. References to them expand to nothing, so
    // the URL is empty and the Digest keeps only its literal "d". The load still succeeds with no
    // error line.
    EXPECT_EQ(record.URL, "");
    EXPECT_EQ(record.Digest, "d");
    // A single request proves the DTD and the remote entity were never fetched.
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].path, "/catalog.xml");
    EXPECT_THAT(log.Errors(), IsEmpty());
}

TEST(GameCatalog, HundredThousandGames) {
    std::string games;
    // Reserves about 120 bytes per game, roughly the size of each Game element built below, to
    // avoid repeated reallocation.
    games.reserve(100000 * 120);
    for (int i = 0; i < 100000; ++i) {
        std::string id = "game" + std::to_string(i);
        games += Game(id, "<URL>http://h/" + id + "/setup.exe</URL><Length>" + std::to_string(i) +
                              "</Length>");
    }
    HttpServer server;
    server.Set("/catalog.xml", HttpServer::Response::Text(Catalog(games)));
    LogCapture log;
    CGameCatalog catalog;
    ASSERT_TRUE(catalog.Load(server.Url("/catalog.xml")));
    EXPECT_EQ(catalog.Games().size(), 100000u);
    GameRecord record;
    catalog.FindGame("game99999", record);
    EXPECT_EQ(record.Length, 99999u);
    EXPECT_EQ(record.URL, "http://h/game99999/setup.exe");
    // Games are kept in sorted id order, so "game0" comes first, not "game99999".
    EXPECT_EQ(catalog.Games().begin()->first, "game0");
    EXPECT_THAT(log.Errors(), IsEmpty());
}

}  // namespace
}  // namespace tgm
