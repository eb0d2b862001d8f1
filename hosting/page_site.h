#pragma once
// The page a hosted control sits in, as a browser presents it: a site whose browser service
// answers the page's address. The control asks it for the address on every gated call.

#include <string_view>

#include "platform/com/interfaces.h"

namespace tgm::hosting {

// A site at the page address url (UTF-8). Never null.
com::ComPtr<IServiceProvider> MakePageSite(std::string_view url);

}  // namespace tgm::hosting
