#pragma once
// The hosting-page check made at the head of the gated methods: the page's address comes from
// the site the host gave the control, is taken apart, and must match the site's rule table.

#include <string>

#include "platform/com/interfaces.h"

namespace tgm::pages {

// False (deny) when there is no site, no browser service, no address, or an address that does
// not parse or matches no rule. Nothing is cached and nothing is logged.
bool IsPageAllowed(IUnknown* site);

// The origin of the site's page as a browser names it: "scheme://host", lower-cased, with
// ":port" when the port is not the scheme's own; empty text when the site gives no address
// that parses.
std::string PageOrigin(IUnknown* site);

}  // namespace tgm::pages
