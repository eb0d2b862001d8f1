#pragma once
// An XML DOM document on libxml2, shaped like the platform's DOM: a document that loads a URL
// synchronously and reports success as a flag, a parse error object, path selection of single
// nodes and node lists, and the text of a node.
//
// Results (HRESULT values, the same numbers as the platform's S_OK, S_FALSE, E_FAIL, ...):
//   xml::kOk         the call worked (load: see its flag; selectSingleNode: a node was found)
//   xml::kFalse      the call worked and found nothing (no node, no item, end of the list),
//                    or load worked but the document was not loaded
//   xml::kFail, ...  the call itself failed (bad query, bad argument, no memory, no document)
//
// Loading. http and https URLs are fetched through tgm::inet::FetchDocument (one-minute connect
// and receive time-outs); file: URLs (file:///path, file://localhost/path, percent escapes
// decoded) and plain paths are read from disk. The parser itself never touches the network,
// never loads an external DTD or entity, and never expands entities; the depth of nesting is
// bounded by libxml2's default limit (256), so a deeper document is a parse error. A document
// that declares its encoding (ISO-8859-1, ...) is decoded and its texts are UTF-8; bytes that
// are invalid in the document's encoding make a parse error. A failed fetch or read leaves the
// document not loaded, with the fetch's error code (12xxx) or the system's code (2, 5, ...) and
// its text in the parse error, line and position 0; an answer whose HTTP status is not 2xx is
// not loaded either (the status is the error code). A failed parse gives libxml2's error code,
// the line and position of the first error, and its message (without a trailing line break).
// Only a synchronous load is offered; asynchronous mode and resolution of externals can't be
// switched on.
//
// Paths. selectSingleNode and selectNodes take location paths of plain child steps: an optional
// leading "/" (from the document), then element names separated by "/" ("Response/Error",
// "/Response/Games/Game", "ID"); a name with a prefix ("p:Name") matches that prefix, a name
// without one matches elements in no namespace. Anything else (predicates, axes, "//", "*",
// attributes, functions) is not supported and fails with kFail. Matches come in document order.
//
// Text. `text` of a node is the character data of the node and all its descendants (text and
// CDATA) in document order, with white space not preserved: leading and trailing blanks, tabs,
// carriage returns and line feeds of the whole result are removed; inner white space stays as
// it is. So "<Length>\n    1048576\n  </Length>" reads as "1048576". Character references and
// the five predefined entities are part of the text; references to declared entities are not
// expanded and add nothing.
//
// Nodes and lists keep their document's tree alive; they stay valid after the document object
// is destroyed or loads another document. One object is used by one thread at a time; separate
// documents may be used on separate threads.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_types.h"

namespace tgm {

namespace xml {
constexpr HRESULT kOk = 0;
constexpr HRESULT kFalse = 1;
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);

inline bool Failed(HRESULT hr) { return hr < 0; }

// The agent text of a document's http and https fetches unless it sets its own.
inline constexpr char kDefaultAgent[] = "Mozilla/4.0 (compatible; XMLDOM)";

// The scheme of an absolute URL, lower-cased, or empty text for a plain path.
std::string UrlScheme(std::string_view url);
// The path a file: URL names on this machine; false for another host.
bool FileUrlPath(std::string_view url, std::string& path);

struct Tree;  // a parsed document; private to the implementation
}  // namespace xml

class XMLDOMNodeList;
class XMLDOMElement;

class XMLDOMParseError {
  public:
    HRESULT get_errorCode(LONG* code) const;
    HRESULT get_line(LONG* line) const;
    HRESULT get_linepos(LONG* linepos) const;
    HRESULT get_reason(std::u16string* reason) const;

  private:
    friend class XMLDOMDocument;
    LONG errorCode_ = 0;
    LONG line_ = 0;
    LONG linepos_ = 0;
    std::u16string reason_;
};

class XMLDOMNode {
  public:
    XMLDOMNode() = default;
    virtual ~XMLDOMNode() = default;
    XMLDOMNode(const XMLDOMNode&) = default;
    XMLDOMNode& operator=(const XMLDOMNode&) = default;

    // kOk and the first matching node, kFalse when none matches, kFail for an unsupported path
    // or a node without a document.
    HRESULT selectSingleNode(std::u16string_view path, XMLDOMNode* result) const;
    // kOk and every matching node (possibly none), kFail as above.
    HRESULT selectNodes(std::u16string_view path, XMLDOMNodeList* result) const;
    HRESULT get_text(std::u16string* text) const;
    HRESULT get_nodeName(std::u16string* name) const;
    // The element view of this node: kNoInterface when the node is not an element.
    HRESULT QueryInterface(XMLDOMElement* element) const;

    // Narrow forms for callers that keep UTF-8: the same results.
    HRESULT selectSingleNode(std::string_view path, XMLDOMNode* result) const;
    HRESULT get_text(std::string* text) const;

  protected:
    friend class XMLDOMNodeList;
    std::shared_ptr<const xml::Tree> tree_;
    const void* node_ = nullptr;  // the libxml2 node, owned by tree_
};

class XMLDOMElement : public XMLDOMNode {
  public:
    HRESULT get_tagName(std::u16string* name) const { return get_nodeName(name); }
};

class XMLDOMNodeList {
  public:
    HRESULT get_length(LONG* length) const;
    // kOk and the node at index, kFalse when index is out of range.
    HRESULT get_item(LONG index, XMLDOMNode* node) const;
    // kOk and the next node in document order, kFalse past the last one.
    HRESULT nextNode(XMLDOMNode* node);
    HRESULT reset();

  private:
    friend class XMLDOMNode;
    std::shared_ptr<const xml::Tree> tree_;
    std::vector<const void*> nodes_;
    std::size_t next_ = 0;
};

class XMLDOMDocument : public XMLDOMNode {
  public:
    XMLDOMDocument();

    // Only false is accepted (kNotImpl otherwise): loads are synchronous and never resolve
    // externals.
    HRESULT put_async(bool async);
    HRESULT put_resolveExternals(bool resolve);

    // Loads the document at url. kOk with *isSuccessful true when it was fetched and parsed;
    // kFalse with *isSuccessful false when it was not (parse error set); kInvalidArg for an
    // empty URL, kPointer for a null flag, kOutOfMemory when the parser can't be set up.
    HRESULT load(std::u16string_view url, bool* isSuccessful);
    // The same for a document given as text (UTF-8, or in the encoding it declares).
    HRESULT loadXML(std::string_view content, bool* isSuccessful);
    // The error of the last load (code 0 after a successful one).
    HRESULT get_parseError(XMLDOMParseError* error) const;

    // The agent text of http and https fetches.
    void SetAgent(std::string agent) { agent_ = std::move(agent); }
    // Loads only http and https addresses from now on (for a document that another, downloaded
    // document names); any other fails with ERROR_INTERNET_UNRECOGNIZED_SCHEME.
    void SetRemoteOnly(bool remoteOnly) { remoteOnly_ = remoteOnly; }
    // Runs check on the bytes of each later load() before they are parsed (a document whose
    // signature must be checked first); a false check fails the load with check's reason as the
    // parse error's, code E_ACCESSDENIED.
    using ContentCheck = std::function<bool(std::string_view content, std::string* reason)>;
    void SetContentCheck(ContentCheck check) { check_ = std::move(check); }

  private:
    enum class Outcome { Loaded, NotLoaded, NoMemory };
    Outcome Parse(std::string_view content, const std::string& baseUrl);
    Outcome ParseFile(const std::string& path, const std::string& baseUrl);
    Outcome Adopt(void* doc, const void* capture, bool noMemory);
    Outcome CheckAndParse(std::string_view content, const std::string& baseUrl);
    HRESULT Finish(Outcome outcome, bool* isSuccessful);
    void SetError(LONG code, LONG line, LONG linepos, const std::string& reason);

    XMLDOMParseError error_;
    std::string agent_;
    bool remoteOnly_ = false;
    ContentCheck check_;
};

}  // namespace tgm
