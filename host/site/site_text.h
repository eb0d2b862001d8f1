#pragma once
// Texts of a site's documents: XML character data, URL path segments and the product list.

#include <string>
#include <vector>

#include "host/site/site_documents.h"

namespace tgm::site {

// text with &, < and > escaped, for an element's content.
std::string XmlEscape(const std::string& text);

// A file name as one segment of a URL: unreserved characters kept, the rest percent-encoded.
std::string UrlSegment(const std::string& name);

// The product list document naming each product's catalog, in the given order.
std::string ProductListText(const std::vector<ListedProduct>& products);

}  // namespace tgm::site
