#pragma once
// Texts of a site's documents: XML character data and URL path segments.

#include <string>

namespace tgm::site {

// text with &, < and > escaped, for an element's content.
std::string XmlEscape(const std::string& text);

// A file name as one segment of a URL: unreserved characters kept, the rest percent-encoded.
std::string UrlSegment(const std::string& name);

}  // namespace tgm::site
