#pragma once
// Text rules of the control: narrow text is UTF-8 (the "ANSI code page"), wide text at the
// automation boundary is UTF-16. Case rules touch ASCII letters only, so a multibyte sequence
// is never split or changed.

#include <string>
#include <string_view>

namespace tgm::text {

char AsciiLower(char c);
std::string AsciiLowerCopy(std::string_view s);
bool AsciiIEquals(std::string_view a, std::string_view b);
// Negative, zero or positive like strcmp, comparing ASCII letters without regard to case.
int AsciiICompare(std::string_view a, std::string_view b);

// Invalid sequences become U+FFFD; the conversions never fail.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// printf-style formatting into a string, for the log lines and messages of the control.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Length of the longest prefix of at most maxBytes bytes that does not cut a UTF-8 sequence.
std::size_t Utf8PrefixLength(std::string_view s, std::size_t maxBytes);

}  // namespace tgm::text
