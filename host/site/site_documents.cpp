/*
 * Reads the site's documents the way the control loads them. ReadElements loads a URL through
 * LoadXmlDocument, walks the elements at an XPath and passes each one to a parser; ReadProductList
 * and ReadCatalogGames build their lists that way. SignedVersion loads a document only so its
 * signature gets checked. A failure's cause comes from the parser or from the cause the load
 * recorded, so the recorded cause is cleared before each load.
 */
#include "host/site/site_documents.h"

#include <functional>

#include "catalog/signed_document.h"
#include "catalog/xml_document.h"
#include "logging/failure_cause.h"
#include "platform/xml/xml.h"

namespace tgm::site {
namespace {

// Loads url and runs parser on each element at path; the cause of a failure comes from the
// line the load logged.
bool ReadElements(const std::string& url, const char* label, std::u16string_view path,
                  const std::function<bool(const XMLDOMElement&)>& parser, std::string* cause) {
    // The parsers may write cause themselves, so it starts empty and anything found afterwards
    // belongs to this load.
    cause->clear();
    ForgetFailureCause();
    const bool read =
        LoadXmlDocument(url, label, DocumentSource::AnyAddress, [&](XMLDOMDocument& document) {
            XMLDOMNodeList nodes;
            if (xml::Failed(document.selectNodes(path, &nodes))) return false;
            XMLDOMNode node;
            while (nodes.nextNode(&node) == xml::kOk) {
                XMLDOMElement element;
                // A node that is not an element, or a parser that returns false, fails the whole
                // document.
                if (xml::Failed(node.QueryInterface(&element)) || !parser(element)) return false;
            }
            return true;
        });
    // Fallback order: the parser's own cause, then the one the load recorded, then a generic
    // message.
    if (!read && cause->empty()) *cause = TakeFailureCause();
    if (!read && cause->empty()) *cause = "its elements could not be read";
    return read;
}

}  // namespace

bool ReadProductList(const std::string& url, std::vector<ListedProduct>* products,
                     std::string* cause) {
    return ReadElements(
        url, kProductListLabel, u"/Response/Products/Product",
        [&](const XMLDOMElement& product) {
            ListedProduct listed;
            // Each Product needs both children; one missing them stops the whole list with this
            // cause.
            if (ReadChildText(product, "ProductName", listed.name) != ChildRead::Found ||
                ReadChildText(product, "URL", listed.url) != ChildRead::Found) {
                *cause = "a Product lacks its ProductName or URL";
                return false;
            }
            products->push_back(std::move(listed));
            return true;
        },
        cause);
}

bool ReadCatalogGames(const std::string& url, std::vector<ListedGame>* games, std::string* cause) {
    return ReadElements(
        url, kAutoUpdateLabel, u"/Response/Games/Game",
        [&](const XMLDOMElement& game) {
            ListedGame listed;
            std::string id;
            // A Game without an ID is still listed with its id unset, and its URL may stay empty,
            // so the check can report such games instead of failing the read.
            if (ReadChildText(game, "ID", id) == ChildRead::Found) listed.id = std::move(id);
            ReadChildText(game, "URL", listed.url);
            games->push_back(std::move(listed));
            return true;
        },
        cause);
}

std::optional<std::int64_t> SignedVersion(const std::string& url, const char* label,
                                          const minisign::PublicKey& key, std::string* cause) {
    // The check trusts only this key; after the load, its version field holds the signed version.
    SignatureCheck check{{key}, 0, 0};
    ForgetFailureCause();
    // The callback accepts any content: only the load and its signature check decide the result.
    if (LoadXmlDocument(
            url, label, DocumentSource::AnyAddress, [](XMLDOMDocument&) { return true; }, &check))
        return check.version;
    *cause = TakeFailureCause();
    if (cause->empty()) *cause = "its signature could not be checked";
    return std::nullopt;
}

}  // namespace tgm::site
