/*
 * Produces the text of a site's documents: element content with &, < and > escaped, file names
 * percent-encoded byte by byte for URL paths, and the product list, whose names and URLs pass
 * through XmlEscape.
 */
#include "host/site/site_text.h"

#include <cctype>

namespace tgm::site {

std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UrlSegment(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Each other byte becomes % and two uppercase hex digits, high nibble first: a space
            // (0x20) gives %20, byte 0xC3 gives %C3; reading bytes as unsigned keeps the shift
            // within kHex.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string ProductListText(const std::vector<ListedProduct>& products) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>\n  <Products>\n";
    for (const auto& product : products) {
        text += "    <Product>\n      <ProductName>" + XmlEscape(product.name) +
                "</ProductName>\n      <URL>" + XmlEscape(product.url) + "</URL>\n    </Product>\n";
    }
    return text + "  </Products>\n</Response>\n";
}

}  // namespace tgm::site
