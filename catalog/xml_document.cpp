/*
 * Loads an XML document from an address or from text and runs shared checks before the caller's
 * parser. LoadXmlDocument can hook a content check into the XMLDOMDocument. That hook checks the
 * raw bytes against a signature and copies them to the caller, and it records any refusal in a
 * local string that is examined once load returns. Finish is shared by both loaders: it logs a
 * parse error's position, rejects an error reply, and otherwise returns the parser's verdict.
 * ReadChildText turns a child lookup into Found, Absent or Failed.
 */
#include "catalog/xml_document.h"

#include "catalog/signed_document.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "platform/base/text.h"
#include "platform/xml/xml.h"

namespace tgm {
namespace {

// The document as a person names it.
std::string TrustedName(const std::string& label) {
    // Any label other than the product list's, AutoUpdate included, is named "catalog".
    return label == kProductListLabel ? "product list" : "catalog";
}

// The end of a load: a parse error's line, or an error reply's, else the parser's verdict.
bool Finish(XMLDOMDocument& document, bool loaded, const std::string& label,
            const XmlDocumentParser& parser) {
    if (!loaded) {
        XMLDOMParseError error;
        LONG code = 0, line = 0, linepos = 0;
        std::u16string reason;
        // The parse-error line is written only when every property reads back; otherwise the load
        // still fails, without that line.
        if (!xml::Failed(document.get_parseError(&error)) &&
            !xml::Failed(error.get_errorCode(&code)) && !xml::Failed(error.get_line(&line)) &&
            !xml::Failed(error.get_linepos(&linepos)) && !xml::Failed(error.get_reason(&reason))) {
            std::string format = label + " parse error (line %d, char %d) : %08x : %s";
            Logger().Error(text::Format(format.c_str(), static_cast<int>(line),
                                        static_cast<int>(linepos), static_cast<unsigned>(code),
                                        EscapeForLog(text::Utf16ToUtf8(reason)).c_str()));
        }
        return false;
    }

    XMLDOMNode errorNode;
    // The error-reply test comes before the parser, so an error reply never reaches it.
    if (document.selectSingleNode(std::string_view("Response/Error"), &errorNode) == xml::kOk) {
        Logger().Error("Error found in XML response.");
        return false;
    }
    return parser(document);
}

}  // namespace

bool LoadXmlDocument(const std::string& url, const std::string& label, DocumentSource source,
                     const XmlDocumentParser& parser, SignatureCheck* signature,
                     std::string* content) {
    XMLDOMDocument document;
    // The address may come from a downloaded document.
    const std::string shownUrl = EscapeForLog(url);
    document.SetRemoteOnly(source == DocumentSource::Remote);
    // refusal is read right after load returns, which relies on this synchronous load. Turning
    // externals off keeps the document from naming further loads.
    if (xml::Failed(document.put_async(false)) ||
        xml::Failed(document.put_resolveExternals(false))) {
        Logger().Error(text::Format("Failed to load the data file: %s.", shownUrl.c_str()));
        return false;
    }
    Logger().Debug(text::Format("Loading URL: %s", shownUrl.c_str()));
    std::string refusal;
    // The hook is installed only when a signature or the bytes are wanted. Everything it captures
    // by reference lives until load returns.
    if (signature || content)
        document.SetContentCheck([&](std::string_view bytes, std::string* reason) {
            if (signature && !CheckDocumentSignature(url, bytes, *signature, reason)) {
                // The reason is kept here so that it can be logged once load has returned.
                refusal = *reason;
                return false;
            }
            // content is filled only after the signature passed, so a refused document leaves the
            // caller's string as it was.
            if (content) content->assign(bytes);
            return true;
        });

    bool loaded = false;
    if (xml::Failed(document.load(text::Utf8ToUtf16(url), &loaded))) {
        Logger().Error(text::Format("Failed to load the data file: %s.", shownUrl.c_str()));
        return false;
    }
    // A refusal is tested before Finish, so the log names the untrusted document instead of a
    // parse error.
    if (!refusal.empty()) {
        Logger().Error(text::Format("The %s %s is not trusted: %s.", TrustedName(label).c_str(),
                                    shownUrl.c_str(), EscapeForLog(refusal).c_str()));
        return false;
    }
    return Finish(document, loaded, label, parser);
}

bool ParseXmlText(std::string_view content, const std::string& label,
                  const XmlDocumentParser& parser) {
    XMLDOMDocument document;
    bool loaded = false;
    // Setup or text failures here return false without a log line. No async or remote-only setting
    // is made.
    if (xml::Failed(document.put_resolveExternals(false)) ||
        xml::Failed(document.loadXML(content, &loaded)))
        return false;
    return Finish(document, loaded, label, parser);
}

ChildRead ReadChildText(const XMLDOMNode& node, const char* name, std::string& text) {
    XMLDOMNode child;
    return ReadChildText(node, name, text, child);
}

ChildRead ReadChildText(const XMLDOMNode& node, const char* name, std::string& text,
                        XMLDOMNode& child) {
    // A failed HRESULT is Failed. A success other than kOk means no such child and is Absent. A
    // text read that doesn't return kOk is Failed.
    HRESULT hr = node.selectSingleNode(std::string_view(name), &child);
    if (xml::Failed(hr)) return ChildRead::Failed;
    if (hr != xml::kOk) return ChildRead::Absent;
    if (child.get_text(&text) != xml::kOk) return ChildRead::Failed;
    return ChildRead::Found;
}

}  // namespace tgm
