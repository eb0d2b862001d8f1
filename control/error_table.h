#pragma once
// The texts of the codes that OnError carries to the page.

#include <string_view>

#include "platform/base/win_types.h"

namespace tgm {

// The message for codes 0 to 8; empty for every other value, negative ones included.
std::string_view ErrorMessageText(LONG errorCode);

}  // namespace tgm
