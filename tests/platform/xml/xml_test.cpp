// The DOM document: loading from text, files and HTTP, parse errors, path selection and text.
#include "platform/xml/xml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/inet/inet.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/support/fake_env.h"

namespace tgm {
namespace {

using test::HttpServer;

// Gathers a load call's HRESULT and its success flag together with the document's parse-error
// fields, so each case can check all of them at once. The error fields start at 0 and are filled
// by Inspect.
struct LoadResult {
    HRESULT hr;
    bool loaded;
    LONG code = 0, line = 0, linepos = 0;
    std::string reason;
};

// Reads the parse-error object after every load, whether it succeeded or failed. get_parseError
// itself must return kOk even after a failed load. The UTF-16 reason is turned into UTF-8 so cases
// can compare it with narrow strings.
LoadResult Inspect(XMLDOMDocument& doc, HRESULT hr, bool loaded) {
    LoadResult r{hr, loaded, 0, 0, 0, ""};
    XMLDOMParseError error;
    EXPECT_EQ(doc.get_parseError(&error), xml::kOk);
    std::u16string reason;
    error.get_errorCode(&r.code);
    error.get_line(&r.line);
    error.get_linepos(&r.linepos);
    error.get_reason(&reason);
    r.reason = text::Utf16ToUtf8(reason);
    return r;
}

LoadResult LoadText(XMLDOMDocument& doc, const std::string& content) {
    // loaded starts true, so the cases that expect false show that loadXML cleared the flag
    // itself.
    bool loaded = true;
    HRESULT hr = doc.loadXML(content, &loaded);
    return Inspect(doc, hr, loaded);
}

LoadResult LoadUrl(XMLDOMDocument& doc, const std::string& url) {
    bool loaded = true;
    // load takes a UTF-16 location, so both plain paths and URLs are widened first. loaded starts
    // true for the same reason as in LoadText.
    HRESULT hr = doc.load(text::Utf8ToUtf16(url), &loaded);
    return Inspect(doc, hr, loaded);
}

std::string Text(const XMLDOMNode& node, const char* path) {
    XMLDOMNode found;
    if (node.selectSingleNode(std::string_view(path), &found) != xml::kOk) return "<none>";
    std::u16string text;
    EXPECT_EQ(found.get_text(&text), xml::kOk);
    return text::Utf16ToUtf8(text);
}

// Builds depth opening <a> tags followed by as many closing tags. Each level takes 3 + 4 = 7
// characters, plus 16 spare; for example, Nested(2) is "<a><a></a></a>", 14 characters.
std::string Nested(int depth) {
    std::string s;
    s.reserve(static_cast<std::size_t>(depth) * 7 + 16);
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

TEST(XmlParse, MalformedDocumentsAreNotLoadedAndNameTheFault) {
    struct Case {
        const char* name;
        std::string content;
        LONG line;  // 0: any
    };
    // Nested(100000) must be refused while Nested(200) loads in DepthWithinTheLimitLoads, so the
    // parser's nesting limit lies somewhere between those depths. The entity that refers to itself
    // must fail rather than expand without end.
    const Case cases[] = {
        {"unclosed element", "<Response>\n  <Games>\n</Response>\n", 3},
        {"truncated", "<Response><Games><Game>", 1},
        {"empty", "", 0},
        {"two roots", "<a/><b/>", 1},
        {"not xml", "HTTP error page", 1},
        {"invalid UTF-8", "<a>caf\xE9</a>", 1},
        {"invalid bytes in declared encoding",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>caf\xC3\xA9</a>", 1},
        {"100000 levels", Nested(100000), 1},
        {"entity loop", "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XMLDOMDocument doc;
        // A fresh document for each case, so no tree from an earlier case can answer the selection
        // below.
        LoadResult r = LoadText(doc, c.content);
        EXPECT_EQ(r.hr, xml::kFalse);
        EXPECT_FALSE(r.loaded);
        EXPECT_NE(r.code, 0);
        EXPECT_FALSE(r.reason.empty());
        // A reason must not end in a newline. The empty check keeps back() from running on an
        // empty string, whose failure is already reported by the line above.
        EXPECT_TRUE(r.reason.empty() || r.reason.back() != '\n');
        // A line of 0 means any line, used for the empty input and the entity loop.
        if (c.line) {
            EXPECT_EQ(r.line, c.line);
        }
        XMLDOMNode node;
        // With no tree loaded, selection answers kFail, unlike a well-formed path that matches
        // nothing on a loaded tree, which answers kFalse in XmlSelect.
        EXPECT_EQ(doc.selectSingleNode(std::string_view("a"), &node), xml::kFail);
    }
}

TEST(XmlParse, FirstErrorIsReportedWithItsPosition) {
    XMLDOMDocument doc;
    LoadResult r = LoadText(doc, "<Response>\n  <Games>\n  </Gamez>\n</Response>\n");
    EXPECT_EQ(r.line, 3);
    EXPECT_GT(r.linepos, 0);
    EXPECT_NE(r.reason.find("Games"), std::string::npos) << r.reason;
}

TEST(XmlParse, DepthWithinTheLimitLoads) {
    XMLDOMDocument doc;
    EXPECT_TRUE(LoadText(doc, Nested(200)).loaded);
}

TEST(XmlParse, DeclaredLatin1IsDecodedToUtf8) {
    XMLDOMDocument doc;
    ASSERT_TRUE(LoadText(doc,
                         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                         "<Response><Name>Caf\xE9 \xBD</Name></Response>")
                    .loaded);
    // Latin-1 bytes E9 and BD come back as the two-byte UTF-8 sequences C3 A9 and C2 BD.
    EXPECT_EQ(Text(doc, "Response/Name"), "Caf\xC3\xA9 \xC2\xBD");
}

TEST(XmlText, WhiteSpaceAroundTextIsNotPreserved) {
    struct Case {
        const char* xml;
        const char* text;
    };
    // Expected texts show the rules. Leading and trailing white space is trimmed while inner runs
    // stay ("x  y"). Descendants' texts are joined with one space ("1 2"). CDATA is trimmed like
    // other text. Character references are decoded. Comments and processing instructions add
    // nothing. The internal entity &e; adds nothing either ("[]").
    const Case cases[] = {
        {"<a>\n    1048576\n  </a>", "1048576"},
        {"<a>\t\r\n x  y \r\n</a>", "x  y"},
        {"<a>   </a>", ""},
        {"<a/>", ""},
        {"<a> <b> 1 </b> <c>2</c> </a>", "1 2"},
        {"<a><![CDATA[ <raw> ]]></a>", "<raw>"},
        {"<a>&#65;&amp;&lt;&#x20AC;</a>", "A&<\xE2\x82\xAC"},
        {"<a>x<!-- note -->y<?pi z?></a>", "xy"},
        {"<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>[&e;]</a>", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        XMLDOMDocument doc;
        ASSERT_TRUE(LoadText(doc, c.xml).loaded);
        EXPECT_EQ(Text(doc, "a"), c.text);
        // The narrow get_text overload must give the same UTF-8 text as the UTF-16 one.
        std::string narrow;
        XMLDOMNode a;
        ASSERT_EQ(doc.selectSingleNode(std::string_view("a"), &a), xml::kOk);
        ASSERT_EQ(a.get_text(&narrow), xml::kOk);
        EXPECT_EQ(narrow, c.text);
    }
}

TEST(XmlSelect, ChildPathsFindNodesInDocumentOrder) {
    XMLDOMDocument doc;
    // Two Games elements hold the Game nodes b, a and c. Other is not a Game, and x:Game sits
    // outside Games, so neither counts toward the three expected matches.
    ASSERT_TRUE(LoadText(doc, R"(<Response>
        <Games><Game><ID>b</ID></Game><Other/><Game><ID>a</ID></Game></Games>
        <Games><Game><ID>c</ID></Game></Games>
        <Settings><ProductName>P</ProductName></Settings>
        <x:Game xmlns:x="urn:x"><ID>ns</ID></x:Game>
      </Response>)")
                    .loaded);

    XMLDOMNodeList list;
    ASSERT_EQ(doc.selectNodes(u"/Response/Games/Game", &list), xml::kOk);
    LONG length = 0;
    ASSERT_EQ(list.get_length(&length), xml::kOk);
    ASSERT_EQ(length, 3);
    std::string ids;
    XMLDOMNode game;
    while (list.nextNode(&game) == xml::kOk) ids += Text(game, "ID");
    EXPECT_EQ(ids, "bac");
    EXPECT_EQ(list.nextNode(&game), xml::kFalse);
    // get_item is zero-based. Index 3 (one past the end) and -1 both give kFalse, not kFail.
    ASSERT_EQ(list.get_item(2, &game), xml::kOk);
    EXPECT_EQ(Text(game, "ID"), "c");
    EXPECT_EQ(list.get_item(3, &game), xml::kFalse);
    EXPECT_EQ(list.get_item(-1, &game), xml::kFalse);

    // Relative from a node, absolute from anywhere, prefixed names.
    EXPECT_EQ(Text(game, "/Response/Settings/ProductName"), "P");
    // A prefixed name is matched as written, prefix included.
    EXPECT_EQ(Text(doc, "Response/x:Game/ID"), "ns");
    // With several matches, selectSingleNode returns the first in document order, which is b.
    EXPECT_EQ(Text(doc, "Response/Games/Game/ID"), "b");

    struct Case {
        const char* path;
        HRESULT hr;
    };
    // kFalse marks well-formed paths with no match, names compared case-sensitively. kFail marks
    // syntax the selector does not take: an empty path, the root alone, descendant steps,
    // wildcards, predicates, attributes, parent steps, functions and spaces inside a path.
    const Case cases[] = {
        {"Response/Error", xml::kFalse},
        {"ID", xml::kFalse},
        {"response", xml::kFalse},
        {"Response/Game", xml::kFalse},
        {"Response", xml::kOk},
        {"/Response", xml::kOk},
        {"", xml::kFail},
        {"/", xml::kFail},
        {"//Game", xml::kFail},
        {"Response/*", xml::kFail},
        {"Response/Games[1]", xml::kFail},
        {"Response/@id", xml::kFail},
        {"Response/../Response", xml::kFail},
        {"count(Response)", xml::kFail},
        {"Response/ Games", xml::kFail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        XMLDOMNode node;
        EXPECT_EQ(doc.selectSingleNode(text::Utf8ToUtf16(c.path), &node), c.hr);
    }

    XMLDOMElement element;
    ASSERT_EQ(doc.selectSingleNode(std::string_view("Response/Settings"), &game), xml::kOk);
    // An element node converts to XMLDOMElement, while the document node does not and answers
    // kNoInterface.
    EXPECT_EQ(game.QueryInterface(&element), xml::kOk);
    std::u16string tag;
    EXPECT_EQ(element.get_tagName(&tag), xml::kOk);
    EXPECT_EQ(tag, u"Settings");
    EXPECT_EQ(doc.QueryInterface(&element), xml::kNoInterface);
}

TEST(XmlSelect, NodesOutliveTheirDocumentObject) {
    XMLDOMNode node;
    {
        XMLDOMDocument doc;
        ASSERT_TRUE(LoadText(doc, "<Response><ID> kept </ID></Response>").loaded);
        ASSERT_EQ(doc.selectSingleNode(std::string_view("Response"), &node), xml::kOk);
        // Reloading the document replaces its tree, yet node still reads from the tree it was
        // selected from.
        ASSERT_TRUE(LoadText(doc, "<Other/>").loaded);
    }
    // The node outlives both the reload and the document object; " kept " comes back trimmed.
    EXPECT_EQ(Text(node, "ID"), "kept");
}

TEST(XmlLoad, FilesByPathAndFileUrl) {
    test::TempDir dir;
    ASSERT_TRUE(test::WriteFile(dir / "a b.xml", "<Response><V>1</V></Response>"));
    std::string path = (dir / "a b.xml").string();
    // path ends in "a b.xml", 7 characters, which are swapped for "a%20b.xml" to check that a file
    // URL is percent-decoded before the file is opened.
    std::string escaped = "file://" + path.substr(0, path.size() - 7) + "a%20b.xml";

    struct Case {
        std::string url;
        HRESULT hr;
        bool loaded;
        LONG code;
    };
    // A local host name is accepted in a file URL but any other host is refused. An unknown scheme
    // is refused. An empty location is turned away as an invalid argument, with no parse error
    // recorded (code 0).
    const Case cases[] = {
        {path, xml::kOk, true, 0},
        {"file://" + path, xml::kOk, true, 0},
        {"file://localhost" + path, xml::kOk, true, 0},
        {escaped, xml::kOk, true, 0},
        {(dir / "missing.xml").string(), xml::kFalse, false, ERROR_FILE_NOT_FOUND},
        {"file://" + dir.str(), xml::kFalse, false, 21},  // a folder
        {"file://otherhost" + path, xml::kFalse, false, ERROR_BAD_PATHNAME},
        {"ftp://127.0.0.1/x.xml", xml::kFalse, false,
         static_cast<LONG>(ERROR_INTERNET_UNRECOGNIZED_SCHEME)},
        {"", xml::kInvalidArg, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        XMLDOMDocument doc;
        LoadResult r = LoadUrl(doc, c.url);
        EXPECT_EQ(r.hr, c.hr);
        EXPECT_EQ(r.loaded, c.loaded);
        EXPECT_EQ(r.code, c.code);
        if (c.loaded) {
            EXPECT_EQ(Text(doc, "Response/V"), "1");
        }
        // Only failed loads that return kFalse must carry a reason; the invalid-argument case
        // returns before any reason is set.
        if (!c.loaded && c.hr == xml::kFalse) {
            EXPECT_FALSE(r.reason.empty());
        }
    }
}

TEST(XmlLoad, HttpDocumentsAndFetchFailures) {
    test::ScopedFakeEnv env(std::chrono::milliseconds(300));
    HttpServer server;
    const std::string doc = "<Response><V>served</V></Response>";
    server.Set("/ok.xml", HttpServer::Response::Text(doc));
    server.Set("/moved.xml", HttpServer::Response::Redirect(server.Url("/ok.xml")));
    // A redirect from HTTP to a file URL must be refused, so the server cannot make the loader
    // read local files.
    server.Set("/to-file.xml", HttpServer::Response::Redirect("file:///etc/passwd"));
    HttpServer::Response cut = HttpServer::Response::Text(doc);
    // Only the first 10 bytes of the body are sent, so the document arrives truncated and fails as
    // a parse error, which the table marks with code 0.
    cut.cutAfterBytes = 10;
    server.Set("/cut.xml", cut);
    HttpServer::Response stall = HttpServer::Response::Text(doc);
    stall.stallBeforeHeaders = true;
    server.Set("/stall.xml", stall);
    server.Set("/failed.xml", HttpServer::Response::Text(doc, 500));

    struct Case {
        std::string path;
        bool loaded;
        LONG code;  // 0: any parse error
    };
    // HTTP error statuses become the error code itself, even when the error page would parse.
    const Case cases[] = {
        {"/ok.xml", true, 0},
        {"/moved.xml", true, 0},
        {"/missing.xml", false, 404},  // the 404 page is well-formed, but not the document
        {"/failed.xml", false, 500},
        {"/to-file.xml", false, static_cast<LONG>(ERROR_HTTP_REDIRECT_FAILED)},
        {"/cut.xml", false, 0},
        {"/stall.xml", false, static_cast<LONG>(ERROR_INTERNET_TIMEOUT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        XMLDOMDocument doc;
        LoadResult r = LoadUrl(doc, server.Url(c.path));
        EXPECT_EQ(r.loaded, c.loaded);
        // Fetch failures end in kFalse, just like parse failures; kFail never appears here.
        EXPECT_EQ(r.hr, c.loaded ? xml::kOk : xml::kFalse);
        if (c.loaded) {
            EXPECT_EQ(Text(doc, "Response/V"), "served");
        }
        if (!c.loaded) {
            EXPECT_NE(r.code, 0);
            EXPECT_FALSE(r.reason.empty());
        }
        if (c.code) {
            EXPECT_EQ(r.code, c.code);
        }
        // The two ERROR_ constants in the table lie above 12000, while the HTTP statuses 404 and
        // 500 do not. So only system errors have their reason compared with SystemErrorText.
        if (c.code > 12000) {
            EXPECT_EQ(r.reason, SystemErrorText(static_cast<DWORD>(c.code)));
        }
    }
}

TEST(XmlLoad, ExternalDtdAndEntitiesAreNeverFetched) {
    HttpServer server;
    server.Set("/x.dtd", HttpServer::Response::Text("<!ENTITY leak \"LEAKED\">"));
    test::TempDir dir;
    ASSERT_TRUE(test::WriteFile(dir / "secret.txt", "SECRET"));
    const std::string secretUrl = "file://" + (dir / "secret.txt").string();

    // The first document names an external DTD. The second declares external general entities for
    // /etc/passwd, a local file and an HTTP URL, plus a parameter entity that the internal subset
    // expands. Each must still load, with none of that content in V.
    const std::string documents[] = {
        "<!DOCTYPE Response SYSTEM \"" + server.Url("/x.dtd") +
            "\"><Response><V>v&leak;</V></Response>",
        "<!DOCTYPE Response [<!ENTITY f SYSTEM \"file:///etc/passwd\">"
        "<!ENTITY s SYSTEM \"" +
            secretUrl +
            "\">"
            "<!ENTITY h SYSTEM \"" +
            server.Url("/x.dtd") +
            "\">"
            "<!ENTITY % p SYSTEM \"" +
            server.Url("/x.dtd") +
            "\"> %p;]>"
            "<Response><V>v&f;&s;&h;</V></Response>",
    };
    for (const auto& content : documents) {
        SCOPED_TRACE(content);
        ASSERT_TRUE(test::WriteFile(dir / "doc.xml", content));
        XMLDOMDocument doc;
        LoadResult r = LoadUrl(doc, (dir / "doc.xml").string());
        EXPECT_TRUE(r.loaded) << r.reason;
        if (r.loaded) {
            std::string v = Text(doc, "Response/V");
            EXPECT_EQ(v.find("LEAKED"), std::string::npos);
            EXPECT_EQ(v.find("SECRET"), std::string::npos);
            EXPECT_EQ(v.find("root:"), std::string::npos);
        }
    }
    // Zero requests shows that neither the DTD nor any HTTP entity was fetched, not merely that
    // its content was dropped.
    EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace tgm
