#pragma once
// The smallest catalog the control loads: its settings and one game.

#include <string>

namespace tgm::test {

inline std::string CatalogWith(const std::string& id) {
    return "<Response><Settings><ProductName>P</ProductName><TambleStreamSite>s</TambleStreamSite>"
           "</Settings><Games><Game><ID>" +
           id + "</ID></Game></Games></Response>";
}

}  // namespace tgm::test
