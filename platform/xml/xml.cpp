/*
 * Loads XML text, files and fetched documents into libxml2 trees and answers DOM-style queries on
 * them. XMLDOMDocument::load and loadXML clear the last tree and error, pick a source, and run one
 * parse through RunParse. Adopt then wraps the result in a shared Tree that every node and list
 * copied from the document holds. Path queries are parsed into Steps and matched by a depth-first
 * walk. Parse errors come from the first fatal error libxml2 reports, or from libxml2's last error
 * when none was fatal.
 */
#include "platform/xml/xml.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/base/last_error.h"
#include "platform/base/no_throw.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "platform/inet/inet.h"

namespace tgm {

namespace xml {
// Sole owner of one parsed libxml2 document. It is not copyable, so the tree is freed exactly
// once, when the last shared_ptr to it goes.
struct Tree {
    explicit Tree(xmlDocPtr d) : doc(d) {}
    ~Tree() { xmlFreeDoc(doc); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    xmlDocPtr doc;
};
}  // namespace xml

namespace {

// No network for the parser itself; no DTD loading and no entity substitution (neither
// XML_PARSE_DTDLOAD nor XML_PARSE_NOENT); no XML_PARSE_HUGE, so libxml2's depth and size
// limits hold. BIG_LINES keeps line numbers right past 65535.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                              XML_PARSE_NOBLANKS | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;

// Every external resource the parser might still ask for is refused.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Called from the XMLDOMDocument constructor. The library setup and the loader that refuses
// external resources are installed once for the whole process, however many documents are built on
// however many threads.
void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternal);
    });
}

const xmlNode* AsNode(const void* p) { return static_cast<const xmlNode*>(p); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Recurses into child elements, so "<a>x<b>y</b>z</a>" appends "xyz". The node's own content is
// not read, only its children's.
void AppendText(const xmlNode* node, std::string& out) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        switch (child->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (child->content) out += reinterpret_cast<const char*>(child->content);
                break;
            case XML_ELEMENT_NODE:
                AppendText(child, out);
                break;
            default:  // entity references stay unexpanded; comments and PIs are not text
                break;
        }
    }
}

// Strips only space, tab, CR and LF from both ends. A run made only of blanks gives an empty
// string, because begin reaches end.
void AssignTrimmed(const char* begin, const char* end, std::string& out) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    out.assign(begin, static_cast<std::size_t>(end - begin));
}

// A text or CDATA node, or an element with exactly one text or CDATA child, is trimmed in place
// without building a copy. Any other shape, including an element with no children, goes through
// AppendText first. For example, "<a>x<!--c-->y</a>" has three children and reads as "xy".
void NodeText(const xmlNode* node, std::string& out) {
    const xmlNode* only = node->children;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        only = node;
    } else if (!only || only->next ||
               (only->type != XML_TEXT_NODE && only->type != XML_CDATA_SECTION_NODE)) {
        std::string all;
        AppendText(node, all);
        AssignTrimmed(all.data(), all.data() + all.size(), out);
        return;
    }
    // The usual element: one piece of text.
    const char* content = only->content ? reinterpret_cast<const char*>(only->content) : "";
    AssignTrimmed(content, content + std::strlen(content), out);
}

// Both views point into the path text given to Select, so a Step must not outlive that text.
struct Step {
    std::string_view prefix;  // empty: no namespace
    std::string_view local;
};

// The steps of a path; the usual short paths need no allocation.
class Steps {
  public:
    // The first 8 steps go into the fixed array and later ones go to the vector. With 10 steps,
    // indexes 8 and 9 are more_[0] and more_[1], and operator[] maps them back the same way.
    void push_back(const Step& step) {
        if (count_ < kInline)
            inline_[count_] = step;
        else
            more_.push_back(step);
        ++count_;
    }
    std::size_t size() const { return count_; }
    const Step& operator[](std::size_t i) const {
        return i < kInline ? inline_[i] : more_[i - kInline];
    }

  private:
    static constexpr std::size_t kInline = 8;
    Step inline_[kInline];
    std::vector<Step> more_;
    std::size_t count_ = 0;
};

// Parses a location path of plain child steps; false when it uses anything else.
bool ParsePath(std::string_view path, bool& absolute, Steps& steps) {
    // "/Response/Games/Game" is absolute with three steps; "ID" is relative with one. A path of
    // only "/" is empty after the slash and is refused.
    absolute = !path.empty() && path.front() == '/';
    if (absolute) path.remove_prefix(1);
    if (path.empty()) return false;
    while (true) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        // An empty name refuses "//", a trailing "/" and "a//b". "." and ".." are refused as steps
        // as well.
        if (name.empty() || name == "." || name == "..") return false;
        unsigned char first = static_cast<unsigned char>(name.front());
        // A name may not start with a digit, '-' or '.'. Any of the characters listed below
        // anywhere in the name marks a predicate, wildcard, attribute, function or expression, and
        // makes the whole path unsupported.
        if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
        for (char c : name) {
            switch (c) {
                case ' ':
                case '\t':
                case '\r':
                case '\n':
                case '[':
                case ']':
                case '(':
                case ')':
                case '@':
                case '*':
                case '|':
                case '=':
                case '<':
                case '>':
                case '!':
                case '\'':
                case '"':
                case '$':
                case ',':
                case '+':
                    return false;
                default:
                    break;
            }
        }
        Step step;
        // "p:Name" gives prefix "p" and local "Name". ":x", "p:" and "a:b:c" are refused.
        std::size_t colon = name.find(':');
        if (colon == std::string_view::npos) {
            step.local = name;
        } else {
            if (colon == 0 || colon + 1 == name.size() ||
                name.find(':', colon + 1) != std::string_view::npos)
                return false;
            step.prefix = name.substr(0, colon);
            step.local = name.substr(colon + 1);
        }
        steps.push_back(step);
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// The name is compared through the step's length because the step's local part is a view, not a
// terminated string. The check that the node's name ends right there makes step "Game" reject an
// element named "Games".
bool Matches(const xmlNode* node, const Step& step) {
    if (node->type != XML_ELEMENT_NODE) return false;
    const char* name = reinterpret_cast<const char*>(node->name);
    if (std::strncmp(name, step.local.data(), step.local.size()) != 0 ||
        name[step.local.size()] != 0)
        return false;
    // A step without a prefix matches only elements in no namespace, so it will not match an
    // element in a default namespace. A prefixed step compares prefixes, not namespace URIs.
    if (step.prefix.empty()) return node->ns == nullptr;
    return node->ns && node->ns->prefix &&
           step.prefix == reinterpret_cast<const char*>(node->ns->prefix);
}

// Depth-first over the steps, so matches arrive in document order. `first` set: stop at the
// first match and keep it there; otherwise every match goes to `all`. Returns true to stop.
bool Collect(const xmlNode* parent, const Steps& steps, std::size_t index, const void** first,
             std::vector<const void*>* all) {
    // For "Response/Error", each child named Response is searched in turn for Error children. An
    // Error under the first Response therefore comes before one under a later Response.
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (!Matches(child, steps[index])) continue;
        if (index + 1 == steps.size()) {
            if (first) {
                *first = child;
                return true;
            }
            all->push_back(child);
        } else if (Collect(child, steps, index + 1, first, all)) {
            return true;
        }
    }
    return false;
}

// A node without a tree, such as one never filled by a select, fails before the path is looked at.
// An absolute path starts at the document node whatever node it was called on.
HRESULT Select(const std::shared_ptr<const xml::Tree>& tree, const void* node,
               std::string_view path, const void** first, std::vector<const void*>* all) {
    if (!tree || !node) return xml::kFail;
    bool absolute = false;
    Steps steps;
    if (!ParsePath(path, absolute, steps)) return xml::kFail;
    const xmlNode* start = absolute ? reinterpret_cast<const xmlNode*>(tree->doc) : AsNode(node);
    // Whether anything matched is read by the callers from first or all, not from a return value.
    // A path that matches nothing still gives kOk here.
    Collect(start, steps, 0, first, all);
    return xml::kOk;
}

// The first error of a parse: libxml2 goes on reporting after the first fatal error, and the
// first one is the one that names the fault.
struct ErrorCapture {
    bool have = false;
    int code = 0;
    int line = 0;
    int column = 0;
    std::string message;
};

// Called by libxml2: no exception may leave it.
void CaptureError(void* userData, xmlErrorPtr error) noexcept {
    NoThrowVoid([&] {
        auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
        auto* capture = ctxt ? static_cast<ErrorCapture*>(ctxt->_private) : nullptr;
        // Warnings and non-fatal errors are ignored, and so is every fatal error after the first.
        // The first fatal error keeps the line and column it reported.
        if (!capture || !error || capture->have || error->level < XML_ERR_FATAL) return;
        capture->have = true;
        capture->code = error->code;
        capture->line = error->line;
        capture->column = error->int2;
        capture->message = error->message ? error->message : "";
    });
}

struct FileInput {
    UniqueFd fd;
    int readErrno = 0;
    // The descriptor is opened non-blocking and closed by UniqueFd when the FileInput goes.
    // readErrno stays 0 unless a read failed with something other than EINTR.
    std::size_t left = 0;  // the most still to read: the length the file had when opened
};

// Returns the bytes read, 0 at the end or once left is used up, and -1 with readErrno set on
// failure. Both the check path and xmlCtxtReadIO rely on this.
int ReadFileInput(void* context, char* buffer, int length) noexcept {
    auto* input = static_cast<FileInput*>(context);
    while (true) {
        // A file that grows while it is read is taken as long as it was.
        const std::size_t want = std::min(static_cast<std::size_t>(length), input->left);
        if (want == 0) return 0;
        ssize_t n = ::read(input->fd.get(), buffer, want);
        if (n >= 0) {
            input->left -= static_cast<std::size_t>(n);
            return static_cast<int>(n);
        }
        if (errno == EINTR) continue;
        input->readErrno = errno;
        return -1;
    }
}

}  // namespace

namespace xml {

// Turns a file: URL into a path; false for another host.
bool FileUrlPath(std::string_view url, std::string& path) {
    // Expects url to start with "file:"; load calls this only when UrlScheme gave "file".
    std::string_view rest = url.substr(5);  // after "file:"
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !text::AsciiIEquals(host, "localhost")) return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    path.clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // "a%20b" decodes to "a b". A '%' that is not followed by two hex digits, as in "%zz" or a
        // trailing "%4", is copied as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex(rest[i + 1]) >= 0 &&
            hex(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return !path.empty();
}

// The scheme of an absolute URL, or empty text for a plain path.
std::string UrlScheme(std::string_view url) {
    std::size_t colon = url.find(':');
    // A colon at index 0 or 1 means no scheme. So "C:\dir\a.xml" is taken as a plain path, while
    // "file:..." and "http:..." are schemes.
    if (colon == std::string_view::npos || colon < 2) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
    }
    return text::AsciiLowerCopy(url.substr(0, colon));
}

}  // namespace xml

// ---- parse error ----

HRESULT XMLDOMParseError::get_errorCode(LONG* code) const {
    // A null out-pointer gives kPointer; otherwise the value stored by the last SetError is copied
    // out.
    if (!code) return xml::kPointer;
    *code = errorCode_;
    return xml::kOk;
}

HRESULT XMLDOMParseError::get_line(LONG* line) const {
    if (!line) return xml::kPointer;
    *line = line_;
    return xml::kOk;
}

HRESULT XMLDOMParseError::get_linepos(LONG* linepos) const {
    if (!linepos) return xml::kPointer;
    *linepos = linepos_;
    return xml::kOk;
}

HRESULT XMLDOMParseError::get_reason(std::u16string* reason) const {
    if (!reason) return xml::kPointer;
    *reason = reason_;
    return xml::kOk;
}

// ---- node ----

HRESULT XMLDOMNode::selectSingleNode(std::string_view path, XMLDOMNode* result) const {
    // On kFalse or a failure, result is left as it was. It is changed only when a node was found.
    if (!result) return xml::kPointer;
    const void* found = nullptr;
    HRESULT hr = Select(tree_, node_, path, &found, nullptr);
    if (xml::Failed(hr)) return hr;
    if (!found) return xml::kFalse;
    // When result already shares this tree, the pointer is not reassigned and its reference count
    // is not touched.
    if (result->tree_ != tree_) result->tree_ = tree_;
    result->node_ = found;
    return xml::kOk;
}

HRESULT XMLDOMNode::selectSingleNode(std::u16string_view path, XMLDOMNode* result) const {
    // The converted string lives until the end of this full expression, which outlasts the whole
    // narrow call, so the view stays valid.
    return selectSingleNode(std::string_view(text::Utf16ToUtf8(path)), result);
}

HRESULT XMLDOMNode::selectNodes(std::u16string_view path, XMLDOMNodeList* result) const {
    if (!result) return xml::kPointer;
    std::vector<const void*> found;
    // result is replaced as a whole: its old nodes go, it shares this node's tree, and its cursor
    // starts again at the first match.
    HRESULT hr = Select(tree_, node_, text::Utf16ToUtf8(path), nullptr, &found);
    if (xml::Failed(hr)) return hr;
    result->tree_ = tree_;
    result->nodes_ = std::move(found);
    result->next_ = 0;
    return xml::kOk;
}

HRESULT XMLDOMNode::get_text(std::string* text) const {
    if (!text) return xml::kPointer;
    // A default-built node, or a document whose load failed, has no tree and gives kFail.
    if (!tree_ || !node_) return xml::kFail;
    NodeText(AsNode(node_), *text);
    return xml::kOk;
}

HRESULT XMLDOMNode::get_text(std::u16string* text) const {
    if (!text) return xml::kPointer;
    std::string narrow;
    HRESULT hr = get_text(&narrow);
    if (xml::Failed(hr)) return hr;
    *text = text::Utf8ToUtf16(narrow);
    return xml::kOk;
}

HRESULT XMLDOMNode::get_nodeName(std::u16string* name) const {
    if (!name) return xml::kPointer;
    if (!tree_ || !node_) return xml::kFail;
    const xmlNode* node = AsNode(node_);
    // Text, CDATA and document nodes get fixed names. Elements and every other type get
    // "prefix:name", or just the name when there is no prefix.
    switch (node->type) {
        case XML_DOCUMENT_NODE:
            *name = u"#document";
            break;
        case XML_TEXT_NODE:
            *name = u"#text";
            break;
        case XML_CDATA_SECTION_NODE:
            *name = u"#cdata-section";
            break;
        default: {
            std::string qualified;
            if (node->ns && node->ns->prefix) {
                qualified = reinterpret_cast<const char*>(node->ns->prefix);
                qualified += ':';
            }
            if (node->name) qualified += reinterpret_cast<const char*>(node->name);
            *name = text::Utf8ToUtf16(qualified);
        }
    }
    return xml::kOk;
}

HRESULT XMLDOMNode::QueryInterface(XMLDOMElement* element) const {
    if (!element) return xml::kPointer;
    // Only element nodes pass. The element shares the same tree and node, so it stays valid as
    // long as this node does.
    if (!tree_ || !node_ || AsNode(node_)->type != XML_ELEMENT_NODE) return xml::kNoInterface;
    element->tree_ = tree_;
    element->node_ = node_;
    return xml::kOk;
}

// ---- node list ----

HRESULT XMLDOMNodeList::get_length(LONG* length) const {
    if (!length) return xml::kPointer;
    *length = static_cast<LONG>(nodes_.size());
    return xml::kOk;
}

HRESULT XMLDOMNodeList::get_item(LONG index, XMLDOMNode* node) const {
    if (!node) return xml::kPointer;
    // Negative or too-large indexes give kFalse, not a failure, and leave node as it was.
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return xml::kFalse;
    node->tree_ = tree_;
    node->node_ = nodes_[static_cast<std::size_t>(index)];
    return xml::kOk;
}

HRESULT XMLDOMNodeList::nextNode(XMLDOMNode* node) {
    if (!node) return xml::kPointer;
    // The cursor is shared between calls. After reset() the walk starts again at index 0, and
    // selectNodes resets it too.
    if (next_ >= nodes_.size()) return xml::kFalse;
    node->tree_ = tree_;
    node->node_ = nodes_[next_++];
    return xml::kOk;
}

HRESULT XMLDOMNodeList::reset() {
    next_ = 0;
    return xml::kOk;
}

// ---- document ----

XMLDOMDocument::XMLDOMDocument() : agent_(xml::kDefaultAgent) { InitOnce(); }

// Only false passes, and no asynchronous mode is stored; loads run to completion inside load().
HRESULT XMLDOMDocument::put_async(bool async) { return async ? xml::kNotImpl : xml::kOk; }

HRESULT XMLDOMDocument::put_resolveExternals(bool resolve) {
    return resolve ? xml::kNotImpl : xml::kOk;
}

HRESULT XMLDOMDocument::get_parseError(XMLDOMParseError* error) const {
    if (!error) return xml::kPointer;
    *error = error_;
    return xml::kOk;
}

// libxml2 messages end with a line break, which is dropped here. Trailing spaces and tabs go too.
void XMLDOMDocument::SetError(LONG code, LONG line, LONG linepos, const std::string& reason) {
    std::size_t end = reason.size();
    while (end > 0 && IsBlank(reason[end - 1])) --end;
    error_.errorCode_ = code;
    error_.line_ = line;
    error_.linepos_ = linepos;
    error_.reason_ = text::Utf8ToUtf16(std::string_view(reason).substr(0, end));
}

HRESULT XMLDOMDocument::load(std::u16string_view url16, bool* isSuccessful) {
    // The flag is set to false before any other check, so every return below leaves it false
    // unless Finish sets it true.
    if (!isSuccessful) return xml::kPointer;
    *isSuccessful = false;
    if (url16.empty()) return xml::kInvalidArg;
    // The previous tree and error are dropped first. A failed load therefore leaves the document
    // empty, and path queries on it fail.
    tree_.reset();
    node_ = nullptr;
    SetError(0, 0, 0, "");

    std::string url = text::Utf16ToUtf8(url16);
    std::string scheme = xml::UrlScheme(url);
    Outcome outcome = Outcome::NotLoaded;
    // http and https are tested before remoteOnly_, so a remote-only document still fetches them.
    // Every other URL is refused while remoteOnly_ is set.
    if (scheme == "http" || scheme == "https") {
        inet::FetchResult fetched = inet::FetchDocument(url, agent_);
        if (!fetched.ok) {
            SetError(static_cast<LONG>(fetched.error), 0, 0, fetched.reason);
        } else if (fetched.status != 0 && (fetched.status < 200 || fetched.status > 299)) {
            // An error page is not the document, whatever its body looks like.
            SetError(static_cast<LONG>(fetched.status), 0, 0,
                     text::Format("The server answered with HTTP status %ld", fetched.status));
        } else {
            // The body goes as soon as the tree is built.
            std::string body = std::move(fetched.body);
            outcome = CheckAndParse(body, url);
        }
    } else if (remoteOnly_) {
        // Under remoteOnly_ even a plain path or a file: URL is refused, with no disk access.
        SetError(static_cast<LONG>(ERROR_INTERNET_UNRECOGNIZED_SCHEME), 0, 0,
                 SystemErrorText(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
    } else if (scheme == "file") {
        std::string path;
        if (xml::FileUrlPath(url, path))
            outcome = ParseFile(path, url);
        else
            SetError(static_cast<LONG>(ERROR_BAD_PATHNAME), 0, 0,
                     SystemErrorText(ERROR_BAD_PATHNAME));
    } else if (!scheme.empty()) {
        SetError(static_cast<LONG>(ERROR_INTERNET_UNRECOGNIZED_SCHEME), 0, 0,
                 SystemErrorText(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
    } else {
        // No scheme means a plain path. The path also serves as the base URL the parser keeps.
        outcome = ParseFile(url, url);
    }
    return Finish(outcome, isSuccessful);
}

HRESULT XMLDOMDocument::loadXML(std::string_view content, bool* isSuccessful) {
    if (!isSuccessful) return xml::kPointer;
    *isSuccessful = false;
    tree_.reset();
    node_ = nullptr;
    SetError(0, 0, 0, "");
    // Text goes straight to Parse with no base URL, so the content check used for fetched and file
    // loads is not run here.
    return Finish(Parse(content, ""), isSuccessful);
}

HRESULT XMLDOMDocument::Finish(Outcome outcome, bool* isSuccessful) {
    // On NoMemory the flag stays false from the caller's reset and the error is left as the caller
    // set it. Every other outcome returns kOk or kFalse to match the flag.
    if (outcome == Outcome::NoMemory) return xml::kOutOfMemory;
    *isSuccessful = outcome == Outcome::Loaded;
    return *isSuccessful ? xml::kOk : xml::kFalse;
}

namespace {

// One parse's outcome: the tree, or what kept it from being built.
struct ParseRun {
    // Set only when the parse built a tree; ownership passes to Adopt or to ParseFile's cleanup.
    xmlDocPtr doc = nullptr;
    ErrorCapture capture;
    // True only when no parser context could be made; no parse ran and capture is empty.
    bool noMemory = false;
};

// Runs one parse on a fresh context; fills the capture on failure.
ParseRun RunParse(const std::function<xmlDocPtr(xmlParserCtxtPtr)>& read) {
    ParseRun run;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        run.noMemory = true;
        return run;
    }
    // The context goes before the run is returned, so the capture's address is not kept.
    ctxt->_private = &run.capture;
    // serror receives the context as its user data, which is how CaptureError finds the capture
    // stored in _private.
    ctxt->sax->serror = CaptureError;
    run.doc = read(ctxt);
    ErrorCapture& capture = run.capture;
    if (!run.doc && !capture.have) {
        // Fallback for a parse that failed without a fatal error reaching the handler: libxml2's
        // last error on the context is used. A code of 0 means it has none, and Adopt then reports
        // a general failure.
        const xmlError* last = xmlCtxtGetLastError(ctxt);
        if (last && last->code != 0) {
            capture.have = true;
            capture.code = last->code;
            capture.line = last->line;
            capture.column = last->int2;
            capture.message = last->message ? last->message : "";
        }
    }
    xmlFreeParserCtxt(ctxt);
    return run;
}

}  // namespace

XMLDOMDocument::Outcome XMLDOMDocument::Parse(std::string_view content,
                                              const std::string& baseUrl) {
    // xmlCtxtReadMemory takes an int length. Larger content is refused with the general
    // internal-error code before any parse.
    if (content.size() > static_cast<std::size_t>(INT32_MAX)) {
        SetError(XML_ERR_INTERNAL_ERROR, 0, 0, "Document too large");
        return Outcome::NotLoaded;
    }
    ParseRun run = RunParse([&](xmlParserCtxtPtr ctxt) {
        return xmlCtxtReadMemory(ctxt, content.data(), static_cast<int>(content.size()),
                                 baseUrl.empty() ? nullptr : baseUrl.c_str(), nullptr,
                                 kParseOptions);
    });
    return Adopt(run.doc, &run.capture, run.noMemory);
}

XMLDOMDocument::Outcome XMLDOMDocument::CheckAndParse(std::string_view content,
                                                      const std::string& baseUrl) {
    std::string reason;
    // Without a check, content goes straight to the parser. A failed check reports kAccessDenied
    // as its code and stores reason as the error text.
    if (check_ && !check_(content, &reason)) {
        SetError(static_cast<LONG>(xml::kAccessDenied), 0, 0, reason);
        return Outcome::NotLoaded;
    }
    return Parse(content, baseUrl);
}

XMLDOMDocument::Outcome XMLDOMDocument::ParseFile(const std::string& path,
                                                  const std::string& baseUrl) {
    auto systemError = [this](int error) {
        DWORD code = ErrorFromErrno(error);
        SetError(static_cast<LONG>(code), 0, 0, SystemErrorText(code));
        return Outcome::NotLoaded;
    };
    FileInput input;
    // Not blocking on the open: a FIFO must not hold the load. Only a regular file is a
    // document; a device, a pipe or the process's own input is not.
    input.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // Saved right away, because the calls that follow may overwrite errno. When the open
    // succeeded, the value is overwritten below.
    int openErrno = errno;
    struct stat st {};
    if (input.fd.valid()) {
        if (::fstat(input.fd.get(), &st) != 0)
            openErrno = errno;
        else if (S_ISDIR(st.st_mode))
            openErrno = EISDIR;
        else if (!S_ISREG(st.st_mode))
            openErrno = EACCES;
        else
            openErrno = 0;
        // A descriptor that passed open but is not a regular file is closed here. It then fails
        // through the same systemError path, for example EISDIR for a directory.
        if (openErrno != 0) input.fd.reset();
    }
    if (!input.fd.valid()) return systemError(openErrno);
    // The size at open bounds every read. For a 100-byte file that later grows to 200, only 100
    // bytes are read.
    input.left = static_cast<std::size_t>(st.st_size);
    if (input.left > inet::DocumentLimit()) {
        SetError(static_cast<LONG>(ERROR_INTERNET_DOCUMENT_TOO_LARGE), 0, 0,
                 SystemErrorText(ERROR_INTERNET_DOCUMENT_TOO_LARGE));
        return Outcome::NotLoaded;
    }
    if (check_) {
        // The check needs the whole document before the parser sees any of it.
        std::string content(input.left, '\0');
        std::size_t have = 0;
        while (have < content.size()) {
            const std::size_t want = std::min<std::size_t>(content.size() - have, 1 << 20);
            int got = ReadFileInput(&input, content.data() + have, static_cast<int>(want));
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        if (input.readErrno != 0) return systemError(input.readErrno);
        content.resize(have);
        return CheckAndParse(content, baseUrl);
    }
    ParseRun run = RunParse([&](xmlParserCtxtPtr ctxt) {
        return xmlCtxtReadIO(ctxt, ReadFileInput, nullptr, &input, baseUrl.c_str(), nullptr,
                             kParseOptions);
    });
    input.fd.reset();
    // A read error wins over the parse. A tree built from partial input is freed, and the system
    // error is reported instead.
    if (input.readErrno != 0) {
        if (run.doc) xmlFreeDoc(run.doc);
        return systemError(input.readErrno);
    }
    return Adopt(run.doc, &run.capture, run.noMemory);
}

// A tree becomes the new document and its root document node is the start for relative paths.
// Without a tree, NoMemory is returned before the captured error, and the generic message is used
// only when nothing was captured.
XMLDOMDocument::Outcome XMLDOMDocument::Adopt(void* parsed, const void* captured, bool noMemory) {
    auto doc = static_cast<xmlDocPtr>(parsed);
    if (doc) {
        tree_ = std::make_shared<const xml::Tree>(doc);
        node_ = doc;
        return Outcome::Loaded;
    }
    if (noMemory) return Outcome::NoMemory;
    auto* capture = static_cast<const ErrorCapture*>(captured);
    if (capture->have)
        SetError(capture->code, capture->line, capture->column, capture->message);
    else
        SetError(XML_ERR_INTERNAL_ERROR, 0, 0, "The document could not be parsed");
    return Outcome::NotLoaded;
}

}  // namespace tgm
