/*
 * Fetches the global product list XML and maps each Product's lower-cased ProductName to its
 * catalog URL. GetCatalogUrl loads the list on first use and afterwards only looks names up.
 */
#include "catalog/product_list.h"

#include "catalog/xml_document.h"
#include "logging/logger.h"
#include "platform/base/text.h"
#include "platform/xml/xml.h"

namespace tgm {

bool CProductList::Load(const std::string& url, SignatureCheck* signature) {
    bool ok = LoadXmlDocument(
        url, kProductListLabel, DocumentSource::AnyAddress,
        [this](XMLDOMDocument& document) { return ParseProducts(document); }, signature);
    // Only success marks the list loaded; verified just records that a signature check was
    // supplied for that load.
    if (ok) {
        loaded = true;
        verified = signature != nullptr;
    }
    return ok;
}

bool CProductList::ParseProducts(XMLDOMDocument& document) {
    XMLDOMNodeList products;
    if (xml::Failed(document.selectNodes(u"/Response/Products/Product", &products))) {
        Logger().Error("Unable to get products from global product list file.");
        return false;
    }
    XMLDOMNode node;
    while (products.nextNode(&node) == xml::kOk) {
        XMLDOMElement product;
        std::string name, url;
        // A Product lacking ProductName or URL fails the whole parse, but entries stored from
        // earlier Products stay.
        if (xml::Failed(node.QueryInterface(&product)) ||
            ReadChildText(product, "ProductName", name) != ChildRead::Found) {
            Logger().Error("Unable to parse ProductName in global product list file.");
            return false;
        }
        if (ReadChildText(product, "URL", url) != ChildRead::Found) {
            Logger().Error("Unable to parse URL in global product list file.");
            return false;
        }
        // Plain assignment means a later Product with the same name, in any letter case, replaces
        // the earlier URL.
        entries[text::AsciiLowerCopy(name)] = std::move(url);
    }
    return true;
}

std::string CProductList::FindCatalogUrl(const std::string& productId) const {
    // The query is lower-cased too, so "MyGame" finds an entry stored as "mygame".
    auto it = entries.find(text::AsciiLowerCopy(productId));
    return it == entries.end() ? std::string() : it->second;
}

std::string CProductList::GetCatalogUrl(const std::string& listUrl, const std::string& productId,
                                        SignatureCheck* signature) {
    // A failed load leaves loaded false, so the next call fetches the list again.
    if (!loaded && !Load(listUrl, signature)) return {};
    return FindCatalogUrl(productId);
}

}  // namespace tgm
