#pragma once
// Text from outside (a page, a catalog) on its way into a log line: CR, LF and the other
// control characters become visible escapes ("\r", "\n", "\xNN"), so that such text can never
// end a line or start a forged one. Every other byte, UTF-8 sequences included, stays as it is.
// The system's own texts are written unescaped.

#include <string>
#include <string_view>

namespace tgm {

std::string EscapeForLog(std::string_view outside);

}  // namespace tgm
