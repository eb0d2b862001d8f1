// The .reg text format.

#include "host/reg_file.h"

#include <algorithm>
#include <sstream>

#include "platform/base/text.h"

namespace tgm::host {
namespace {

using registry::Change;

// Pairs each accepted hive spelling with its root handle. ParseKey stores the long name in
// KeyName::hive, so "hklm\x" and "HKEY_LOCAL_MACHINE\x" both come back with hive
// "HKEY_LOCAL_MACHINE".
struct HiveName {
    const char* shortName;
    const char* longName;
    HKEY root;
};

const HiveName kHives[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKU", "HKEY_USERS", HKEY_USERS},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

// Parses "HIVE\path"; on failure returns the reason.
}  // namespace

// The hive is everything before the first backslash, matched case-insensitively against both names
// in kHives. The rest, minus one trailing backslash, becomes the path. Traced: "HKLM\Software\"
// gives path "Software", and "HKLM\" gives an empty path, the hive's root. "HKLM\\" and
// "HKLM\Software\\" are refused because the second trailing backslash leaves an empty last name.
std::optional<std::string> ParseKey(std::string_view text, KeyName& key) {
    std::string_view hive = text.substr(0, text.find('\\'));
    std::string_view rest =
        hive.size() < text.size() ? text.substr(hive.size() + 1) : std::string_view();
    // Cleared first so that the check below sees a failed lookup even when key already held a root
    // from earlier use.
    key.root = nullptr;
    for (const auto& h : kHives) {
        if (text::AsciiIEquals(hive, h.shortName) || text::AsciiIEquals(hive, h.longName)) {
            key.root = h.root;
            key.hive = h.longName;
        }
    }
    if (!key.root)
        return "unknown hive '" + std::string(hive) + "' in key '" + std::string(text) +
               "' (use HKLM, HKCU, HKU or HKCR)";
    if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    if (!rest.empty()) {
        // One trailing backslash is allowed; another one leaves an empty last name.
        if (rest.front() == '\\' || rest.back() == '\\' ||
            rest.find("\\\\") != std::string_view::npos)
            return "key '" + std::string(text) + "' has an empty name in its path";
    } else if (hive.size() + 1 < text.size()) {
        // Reached when the text after the hive's backslash was exactly one more backslash, as in
        // "HKLM\\": the path would be empty yet the text went on past the hive.
        return "key '" + std::string(text) + "' has an empty name in its path";
    }
    key.path = std::string(rest);
    return std::nullopt;
}

// Gives 0 to 15 for 0-9, a-f and A-F, and -1 for any other character. Callers treat a negative
// result as a parse failure.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = text::AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decimal number, or 0x and hex digits, no larger than `max`.
std::optional<std::uint64_t> ParseNumber(std::string_view s, std::uint64_t max) {
    int base = 10;
    // Only a prefix followed by at least one more character switches to base 16. "0x" alone stays
    // decimal and then fails on the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        // Refuses a digit before v*base+d could pass max, so no step overflows. With max
        // 0xFFFFFFFF in base 16, v = 0xFFFFFFF and d = 0xF pass, because (0xFFFFFFFF-0xF)/16 =
        // 0xFFFFFFF, and give 0xFFFFFFFF. One more digit then fails because v exceeds (max-d)/16.
        if (d < 0 || v > (max - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
        v = v * base + static_cast<std::uint64_t>(d);
    }
    return v;
}

// Example: v = 0x12345678 with bytes 4 gives the bytes 78 56 34 12. Bits above the requested width
// are dropped.
std::string LittleEndian(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

namespace {

// Escapes exactly the two characters ReadQuoted undoes, backslash and double quote, so a name or
// string written here reads back unchanged.
std::string Quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// A REG_SZ that is plain text with exactly its one NUL can be written as "text".
bool PlainString(std::string_view bytes) {
    // The "text" form can carry neither an embedded NUL nor a line break. The parser appends one
    // NUL after reading "text", so only data ending in that single NUL round-trips this way;
    // anything else goes out as hex bytes.
    if (bytes.empty() || bytes.back() != '\0') return false;
    bytes.remove_suffix(1);
    return bytes.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::string ExportLine(const ValueData& v) {
    // An empty name is the key's default value, written as @.
    std::string line = v.name.empty() ? "@" : Quoted(v.name);
    line += '=';
    // The stored terminating NUL is left out here because the parser appends it again on import.
    if (v.type == REG_SZ && PlainString(v.bytes)) {
        return line + Quoted(std::string_view(v.bytes).substr(0, v.bytes.size() - 1));
    }
    // Only a four-byte REG_DWORD gets the dword: form. The bytes are read back to front, so stored
    // 78 56 34 12 prints as dword:12345678; other sizes fall through to hex.
    if (v.type == REG_DWORD && v.bytes.size() == 4) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.bytes[i]);
        return line + text::Format("dword:%08x", n);
    }
    // REG_BINARY is plain hex:. Every other type, including a REG_SZ that failed PlainString,
    // writes its type number in hex, so type 7 becomes hex(7):, followed by the raw stored bytes.
    line += v.type == REG_BINARY ? std::string("hex:") : text::Format("hex(%x):", v.type);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < v.bytes.size(); ++i) {
        line += text::Format("%02x", static_cast<unsigned char>(v.bytes[i]));
        if (i + 1 < v.bytes.size()) {
            line += ',';
            // Wraps after a comma once the current physical line passes 76 characters, ending it
            // with a backslash that the parser's continuation joining removes. lineStart is set
            // two characters back so the two-space indent counts toward the next line's length.
            if (line.size() - lineStart > 76) {
                line += "\\\n  ";
                lineStart = line.size() - 2;
            }
        }
    }
    return line;
}

// Reads a .reg file into changes; on failure the reason, naming the line.
class RegFileParser {
  public:
    // changes is held by reference and appended to as lines are read, so it must outlive the
    // parser. file is used only to name the source in error messages.
    RegFileParser(std::string file, std::vector<Change>& changes)
        : file_(std::move(file)), changes_(changes) {}

    std::optional<std::string> Parse(std::string_view raw) {
        std::string content;
        // A UTF-16LE byte order mark: the remaining bytes are paired low byte first into UTF-16
        // units and converted to UTF-8, and an odd last byte is ignored. Without that mark, a
        // UTF-8 mark is dropped and the bytes are used as they are.
        if (raw.starts_with("\xFF\xFE")) {
            std::u16string wide;
            for (std::size_t i = 2; i + 1 < raw.size(); i += 2)
                wide += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                              (static_cast<unsigned char>(raw[i + 1]) << 8));
            content = text::Utf16ToUtf8(wide);
        } else {
            if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
            content = raw;
        }
        std::vector<std::string> lines;
        std::istringstream in(content);
        // getline splits on newlines alone, so stripping a trailing carriage return also accepts
        // CRLF files. Lines are kept in a vector so that errors can report 1-based numbers.
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        std::size_t i = 0;
        while (i < lines.size() && Trim(lines[i]).empty()) ++i;
        if (i == lines.size()) return At(1, "the file is empty");
        std::string_view header = Trim(lines[i]);
        // Only the 5.00 header sets unicode_, which makes ParseHex convert string-typed hex data
        // from UTF-16. Under REGEDIT4, hex bytes are stored exactly as written.
        if (header == "Windows Registry Editor Version 5.00")
            unicode_ = true;
        else if (header != "REGEDIT4")
            return At(i + 1,
                      "not a .reg file: the first line must be \"Windows Registry Editor Version "
                      "5.00\" or \"REGEDIT4\"");
        for (++i; i < lines.size(); ++i) {
            // first remembers where a joined value started, so an error in a continued hex list
            // names its opening line.
            std::size_t first = i;
            std::string line(TrimLeft(lines[i]));
            // A hex list continues on the next line after a trailing backslash.
            if (IsHexValue(line)) {
                // Only hex values are joined, so a quoted string whose text ends in a backslash is
                // never merged with the next line. A continuation on the file's last line simply
                // ends the value.
                while (EndsWithBackslash(line) && i + 1 < lines.size()) {
                    // Drops the trailing blanks and the backslash; the next line is then appended
                    // without its indent.
                    line.resize(TrimRight(line).size() - 1);  // in place: linear in the file
                    line += TrimLeft(lines[++i]);
                }
            }
            if (auto e = ParseLine(line)) return At(first + 1, *e);
        }
        return std::nullopt;
    }

  private:
    static std::string_view TrimLeft(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        return s;
    }
    static std::string_view TrimRight(std::string_view s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    }
    static std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }
    static bool EndsWithBackslash(std::string_view s) {
        s = TrimRight(s);
        return !s.empty() && s.back() == '\\';
    }
    // Looks past the value name and the = to see whether the data starts with "hex" in any case,
    // which covers both hex: and hex(N):. A malformed name makes it false, leaving the error to
    // ParseLine.
    static bool IsHexValue(std::string_view line) {
        if (line.empty() || (line[0] != '"' && line[0] != '@')) return false;
        std::string tail;
        std::string_view rest = line;
        if (line[0] == '"' && !ReadQuoted(rest, tail)) return false;
        if (line[0] == '@') rest.remove_prefix(1);
        rest = TrimLeft(rest);
        if (rest.empty() || rest[0] != '=') return false;
        rest = TrimLeft(rest.substr(1));
        return rest.size() >= 3 && text::AsciiIEquals(rest.substr(0, 3), "hex");
    }

    // Reads "..." from the front of s, undoing \\ and \" escapes.
    static bool ReadQuoted(std::string_view& s, std::string& out) {
        out.clear();
        if (s.empty() || s[0] != '"') return false;
        for (std::size_t i = 1; i < s.size(); ++i) {
            char c = s[i];
            if (c == '\\') {
                // Any other escape, or a backslash as the last character, fails the whole read. So
                // does text with no closing quote.
                if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
                out += s[++i];
            } else if (c == '"') {
                // On success s is left just after the closing quote, for the caller to check what
                // follows.
                s.remove_prefix(i + 1);
                return true;
            } else {
                out += c;
            }
        }
        return false;
    }

    std::string At(std::size_t line, const std::string& reason) const {
        return file_ + " line " + std::to_string(line) + ": " + reason;
    }

    // Handles one logical line. Blank lines and ; comments are skipped, [KEY] and [-KEY] set the
    // current key, and a value line becomes one Change under that key.
    std::optional<std::string> ParseLine(std::string_view line) {
        line = TrimRight(line);
        if (line.empty() || line[0] == ';') return std::nullopt;
        if (line[0] == '[') {
            if (line.back() != ']') return "a key line must end with ']'";
            std::string_view inner = line.substr(1, line.size() - 2);
            // A leading - turns the key line into a DeleteTree of the key. deletedKey_ then makes
            // every following value line an error until the next key line.
            bool remove = !inner.empty() && inner[0] == '-';
            if (remove) inner.remove_prefix(1);
            KeyName key;
            if (auto e = ParseKey(inner, key)) return e;
            // Deleting a hive's root is refused for every hive but HKEY_CLASSES_ROOT: "[-HKLM]"
            // fails while "[-HKCR]" is accepted.
            if (remove && key.path.empty() && key.root != HKEY_CLASSES_ROOT)
                return std::string("a hive's root key can't be deleted");
            haveKey_ = true;
            deletedKey_ = remove;
            key_ = key;
            // Each key line yields a change of its own, whether or not values follow it.
            changes_.push_back({remove ? Change::Kind::DeleteTree : Change::Kind::CreateKey,
                                key.root, key.path, "", 0, ""});
            return std::nullopt;
        }
        if (line[0] != '"' && line[0] != '@')
            return "expected [KEY], \"name\"=data or @=data, found '" + std::string(line) + "'";
        if (!haveKey_) return "a value comes before any [KEY] line";
        if (deletedKey_) return "a value under a [-KEY] deletion";
        std::string name;
        std::string_view rest = line;
        if (line[0] == '@') {
            rest.remove_prefix(1);
        } else if (!ReadQuoted(rest, name)) {
            return "the value name is not a closed \"...\" text (escape \\ and \" as \\\\ and "
                   "\\\")";
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest[0] != '=') return "expected '=' after the value name";
        rest = TrimLeft(rest.substr(1));
        // Starts as a SetValue of REG_SZ with empty data; each branch below adjusts kind, type or
        // data.
        Change ch{Change::Kind::SetValue, key_.root, key_.path, name, REG_SZ, ""};
        // name=- deletes the value; type and data keep their defaults.
        if (rest == "-") {
            ch.kind = Change::Kind::DeleteValue;
        } else if (!rest.empty() && rest[0] == '"') {
            // Only blanks may follow the closing quote.
            if (!ReadQuoted(rest, ch.data) || !Trim(rest).empty())
                return "the string data is not one closed \"...\" text (escape \\ and \" as \\\\ "
                       "and \\\")";
            // The stored string keeps a terminating NUL, which ExportLine's PlainString check
            // expects.
            ch.data += '\0';
        } else if (rest.size() > 6 && text::AsciiIEquals(rest.substr(0, 6), "dword:")) {
            std::string_view digits = rest.substr(6);
            auto v = digits.size() <= 8 ? ParseNumber("0x" + std::string(digits), 0xFFFFFFFFull)
                                        : std::nullopt;
            if (!v) return "dword: needs 1 to 8 hex digits, found '" + std::string(digits) + "'";
            ch.type = REG_DWORD;
            ch.data = LittleEndian(*v, 4);
        } else if (text::AsciiIEquals(rest.substr(0, std::min<std::size_t>(rest.size(), 3)),
                                      "hex")) {
            if (auto e = ParseHex(rest.substr(3), ch)) return e;
        } else {
            return "unknown data '" + std::string(rest) +
                   "' (expected \"text\", dword:, hex:, hex(N): or -)";
        }
        changes_.push_back(std::move(ch));
        return std::nullopt;
    }

    std::optional<std::string> ParseHex(std::string_view s, Change& ch) {
        // Plain hex: means REG_BINARY. hex(N): replaces the type with N read as hex, so hex(7) is
        // type 7 and hex() fails, since "0x" alone is not a number.
        ch.type = REG_BINARY;
        if (!s.empty() && s[0] == '(') {
            auto close = s.find(')');
            if (close == std::string_view::npos) return std::string("hex( is not closed");
            auto t = ParseNumber("0x" + std::string(s.substr(1, close - 1)), 0xFFFFFFFFull);
            if (!t) return "hex(" + std::string(s.substr(1, close - 1)) + ") is not a hex type";
            ch.type = static_cast<DWORD>(*t);
            s.remove_prefix(close + 1);
        }
        if (s.empty() || s[0] != ':') return std::string("expected ':' after hex");
        s.remove_prefix(1);
        std::string bytes;
        s = Trim(s);
        // Items are separated by commas and may carry blanks. A one-digit item is a byte with high
        // nibble 0, so a gives 0a; items of three or more digits are refused. An empty list after
        // the colon gives empty data.
        while (!s.empty()) {
            auto comma = s.find(',');
            std::string_view item = Trim(s.substr(0, comma));
            int hi = item.size() == 2 ? HexDigit(item[0]) : (item.size() == 1 ? 0 : -1);
            int lo = item.empty() ? -1 : HexDigit(item.back());
            if (hi < 0 || lo < 0) return "'" + std::string(item) + "' is not a hex byte";
            bytes += static_cast<char>(hi * 16 + lo);
            if (comma == std::string_view::npos) break;
            s.remove_prefix(comma + 1);
            // A comma must be followed by another byte, even across a joined continuation.
            if (Trim(s).empty()) return std::string("the hex list ends with ','");
        }
        // In the Unicode format, string types are UTF-16 text; the store keeps UTF-8.
        if (unicode_ &&
            (ch.type == REG_SZ || ch.type == REG_EXPAND_SZ || ch.type == REG_MULTI_SZ)) {
            // Bytes are paired low byte first, as in a UTF-16LE file: 41,00 is the unit 0x0041.
            if (bytes.size() % 2) return std::string("UTF-16 string data has an odd byte count");
            std::u16string wide;
            for (std::size_t i = 0; i < bytes.size(); i += 2)
                wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8));
            bytes = text::Utf16ToUtf8(wide);
        }
        ch.data = std::move(bytes);
        return std::nullopt;
    }

    std::string file_;
    std::vector<Change>& changes_;
    // State carried from line to line: unicode_ comes from the header, and haveKey_, deletedKey_
    // and key_ come from the latest key line.
    bool unicode_ = false;
    bool haveKey_ = false, deletedKey_ = false;
    KeyName key_;
};

}  // namespace

// content is taken by value and stays alive for the whole Parse call, which reads it through a
// string_view.
std::optional<std::string> ParseRegFile(const std::string& file, std::string content,
                                        std::vector<Change>& changes) {
    return RegFileParser(file, changes).Parse(content);
}

// Each key appends a blank line, its [HIVE\path] line and one line per value, in the order given.
// A line break in a name is not refused: the text is still written and unwritable_ names the
// offender, a later one replacing an earlier one.
void RegFileWriter::AddKey(const KeyName& key, const std::vector<ValueData>& values) {
    auto breaksLine = [](const std::string& s) { return s.find_first_of("\r\n") != s.npos; };
    if (breaksLine(key.path)) unwritable_ = "key " + key.Full();
    text_ += "\n[" + key.Full() + "]\n";
    for (const auto& v : values) {
        if (breaksLine(v.name)) unwritable_ = "value '" + v.name + "' of " + key.Full();
        text_ += ExportLine(v) + "\n";
    }
}

}  // namespace tgm::host
