#pragma once
// The .reg text format: a file read into changes of the store, and keys written out as text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_admin.h"

namespace tgm::host {

struct KeyName {
    HKEY root = nullptr;
    std::string hive;  // the long name
    std::string path;  // without a trailing backslash
    std::string Full() const { return path.empty() ? hive : hive + "\\" + path; }
};

// Parses "HIVE\path" (short or long hive name, any case); on failure returns the reason.
std::optional<std::string> ParseKey(std::string_view text, KeyName& key);

// The value of a hex digit, or -1.
int HexDigit(char c);

// A decimal number, or 0x and hex digits, no larger than `max`.
std::optional<std::uint64_t> ParseNumber(std::string_view s, std::uint64_t max);

// The low `bytes` bytes of v, least significant first.
std::string LittleEndian(std::uint64_t v, int bytes);

struct ValueData {
    std::string name;
    DWORD type = 0;
    std::string bytes;
};

// Reads a whole .reg file ("Windows Registry Editor Version 5.00" in UTF-16 or UTF-8, or
// "REGEDIT4") into changes, in file order. On failure returns "FILE line N: reason"; the
// changes read so far are then incomplete and must not be applied.
std::optional<std::string> ParseRegFile(const std::string& file, std::string content,
                                        std::vector<registry::Change>& changes);

// Writes keys as a REGEDIT4 file, whose hex data are the stored bytes exactly.
class RegFileWriter {
  public:
    void AddKey(const KeyName& key, const std::vector<ValueData>& values);
    const std::string& Text() const { return text_; }
    // The last key or value whose name has a line break, which the format can't hold
    // ("key K" or "value 'V' of K"); empty when everything fits.
    const std::string& Unwritable() const { return unwritable_; }

  private:
    std::string text_ = "REGEDIT4\n";
    std::string unwritable_;
};

}  // namespace tgm::host
