#pragma once
// The password of a secret key file, as the minisign tool takes it: MINISIGN_PASSWORD when it is
// set, else asked on the terminal with the typing not shown.

#include <optional>
#include <string>

namespace tgm::site {

inline constexpr char kPasswordVariable[] = "MINISIGN_PASSWORD";

// The password for keyFile; nullopt with *error when there is no terminal to ask on (or the
// question was given up with Ctrl-C or end of input).
std::optional<std::string> KeyPassword(const std::string& keyFile, std::string* error);

}  // namespace tgm::site
