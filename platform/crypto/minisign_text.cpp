/*
 * Holds the line, blank and base64 helpers shared by the minisign parsing and signing, and the
 * single start of libsodium.
 */
#include "platform/crypto/minisign_text.h"

#include <sodium.h>

namespace tgm::minisign {

bool SodiumReady() {
    // A function-local static is initialized once even across threads, so sodium_init runs at most
    // once per process and its outcome is remembered.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A last line without a newline still counts, and an empty rest gives false, so "a\n" yields one
// line and no trailing empty one.
bool NextLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) return false;
    std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, std::size_t size) {
    // The buffer has room past size; the decode counts only when all of the text was consumed and
    // exactly size bytes came out.
    std::vector<std::uint8_t> bytes(size + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::string EncodeBase64(const std::uint8_t* bytes, std::size_t size) {
    // The encoded length includes the NUL that sodium_bin2base64 writes, which the resize below
    // removes.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace tgm::minisign
