#pragma once
// The pieces of minisign's text files shared by the checks and the signing: lines, blanks and
// libsodium's base64.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tgm::minisign {

inline constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// libsodium started once per process; false when it could not start.
bool SodiumReady();

// text without blanks and tabs around it (and a carriage return at its end).
std::string_view Trim(std::string_view text);

// Splits the next line off rest (without its end); false when none is left.
bool NextLine(std::string_view& rest, std::string_view& line);

// Exactly size bytes of standard base64, or nothing.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, std::size_t size);
// Standard base64 with padding.
std::string EncodeBase64(const std::uint8_t* bytes, std::size_t size);

}  // namespace tgm::minisign
