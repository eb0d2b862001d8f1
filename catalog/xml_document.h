#pragma once
// The shared load-and-check of the control's XML documents (product list and game catalog).

#include <functional>
#include <string>
#include <string_view>

namespace tgm {

class XMLDOMDocument;
class XMLDOMNode;
struct SignatureCheck;

// Labels that open the parse-error line of each document.
inline constexpr char kAutoUpdateLabel[] = "AutoUpdate";
inline constexpr char kProductListLabel[] = "Product List";

using XmlDocumentParser = std::function<bool(XMLDOMDocument&)>;

// Loads url synchronously into a fresh document, checks that it parsed and is not an error reply
// (Response/Error present), then runs parser on it. True only when all of that succeeded and the
// parser returned true. Every failure is logged at Error level and turned into false; nothing
// is cleared before the parser runs, so a caller's data survives any failure before it.
// A document named by a downloaded one is Remote: only http and https addresses are loaded.
// With a signature check, the document's bytes are believed only once its signature passed
// (catalog/signed_document.h); a refusal is one Error line naming the document and why.
enum class DocumentSource { AnyAddress, Remote };
// With content, the document's bytes as they came are put there once they are believed.
bool LoadXmlDocument(const std::string& url, const std::string& label, DocumentSource source,
                     const XmlDocumentParser& parser, SignatureCheck* signature = nullptr,
                     std::string* content = nullptr);
// The same checks and parser for a document given as text (one kept from an earlier load).
bool ParseXmlText(std::string_view content, const std::string& label,
                  const XmlDocumentParser& parser);

// Reading child `name` of a node: its text (UTF-8) when the lookup and the read succeed.
// `child` is scratch space that a caller reading many children may pass along.
enum class ChildRead { Found, Absent, Failed };
ChildRead ReadChildText(const XMLDOMNode& node, const char* name, std::string& text,
                        XMLDOMNode& child);
ChildRead ReadChildText(const XMLDOMNode& node, const char* name, std::string& text);

}  // namespace tgm
