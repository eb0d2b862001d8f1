// The .reg text format alone: lines read into changes, without the store.

#include "host/reg_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tgm::host {
namespace {

using registry::Change;

// The header line chooses how hex(2) and hex(7) string data are read. Under kAnsi the bytes are
// kept as given. Under kUnicode they are read as UTF-16 and stored as UTF-8: 41,00,e9,00,00,00
// becomes "A\xc3\xa9\0".
const char kUnicode[] = "Windows Registry Editor Version 5.00\n";
const char kAnsi[] = "REGEDIT4\n";

// The error, if set, is the parser's message; changes holds whatever the parser appended to it.
struct Parsed {
    std::optional<std::string> error;
    std::vector<Change> changes;
};

// Every parse uses the file name "t.reg", which is why each expected fault message starts with
// "t.reg line N: ".
Parsed Parse(const std::string& content) {
    Parsed p;
    p.error = ParseRegFile("t.reg", content, p.changes);
    return p;
}

// Compares every field of one Change, and streams context into each failure so the failing case
// can be identified.
void ExpectChange(const Change& c, Change::Kind kind, HKEY root, const std::string& path,
                  const std::string& name, DWORD type, const std::string& data,
                  const std::string& context) {
    EXPECT_EQ(c.kind, kind) << context;
    EXPECT_EQ(c.root, root) << context;
    EXPECT_EQ(c.keyPath, path) << context;
    EXPECT_EQ(c.valueName, name) << context;
    EXPECT_EQ(c.type, type) << context;
    EXPECT_EQ(c.data, data) << context;
}

// One value line under [HKEY_CURRENT_USER\Software\T], in either format.
TEST(RegFileTest, ValueLinesAndTheirChanges) {
    // Expected string data carry their terminating NUL: the value "d" is expected as the two bytes
    // "d\0".
    struct Case {
        const char* header;
        const char* line;
        Change::Kind kind;
        const char* name;
        DWORD type;
        std::string data;
    };
    using K = Change::Kind;
    // Worked cases: dword:2a becomes the little-endian bytes 2a 00 00 00, and the DWORD keyword is
    // case-insensitive. Hex bytes may have spaces around them and a single digit ("1" is 0x01).
    // "hex:" with nothing after it gives empty binary data. hex(b) gives REG_QWORD. "=-" records
    // DeleteValue with REG_SZ as its type and no data.
    const Case cases[] = {
        {kAnsi, "\"a\"=\"x \\\"q\\\" \\\\\"", K::SetValue, "a", REG_SZ,
         std::string("x \"q\" \\\0", 8)},
        {kAnsi, "@ = \"d\"", K::SetValue, "", REG_SZ, std::string("d\0", 2)},
        {kAnsi, "\"a\"=-", K::DeleteValue, "a", REG_SZ, ""},
        {kAnsi, "\"n\"=dword:2a", K::SetValue, "n", REG_DWORD, std::string("\x2a\0\0\0", 4)},
        {kAnsi, "\"n\"=DWORD:FFFFFFFF", K::SetValue, "n", REG_DWORD, "\xff\xff\xff\xff"},
        {kAnsi, "\"b\"=hex: 1, 0a ,FF", K::SetValue, "b", REG_BINARY, "\x01\x0a\xff"},
        {kAnsi, "\"e\"=hex:", K::SetValue, "e", REG_BINARY, ""},
        {kAnsi, "\"q\"=hex(b):01,00,00,00,00,00,00,00", K::SetValue, "q", REG_QWORD,
         std::string("\x01\0\0\0\0\0\0\0", 8)},
        // The older format keeps string hex data as the bytes given; the newer one reads UTF-16.
        {kAnsi, "\"p\"=hex(2):41,00", K::SetValue, "p", REG_EXPAND_SZ, std::string("A\0", 2)},
        {kUnicode, "\"p\"=hex(2):41,00,e9,00,00,00", K::SetValue, "p", REG_EXPAND_SZ,
         std::string("A\xc3\xa9\0", 4)},
        {kUnicode, "\"m\"=hex(7):61,00,00,00,00,00", K::SetValue, "m", REG_MULTI_SZ,
         std::string("a\0\0", 3)},
        {kUnicode, "\"r\"=hex(3):41,00", K::SetValue, "r", REG_BINARY, std::string("A\0", 2)},
    };
    // Each case holds a header, one key line and one value line. So exactly two changes must come
    // back: the CreateKey for the bracketed key, with the root split off the path, then the
    // value's own change.
    for (const auto& c : cases) {
        Parsed p = Parse(std::string(c.header) + "[HKEY_CURRENT_USER\\Software\\T]\n" + c.line);
        // ASSERT returns from the whole test body, so the first failing case ends the loop.
        // *p.error is only evaluated when the assertion fails, which is when the error is set.
        ASSERT_FALSE(p.error) << c.line << " -> " << *p.error;
        ASSERT_EQ(p.changes.size(), 2u) << c.line;
        ExpectChange(p.changes[0], K::CreateKey, HKEY_CURRENT_USER, "Software\\T", "", 0, "",
                     c.line);
        ExpectChange(p.changes[1], c.kind, HKEY_CURRENT_USER, "Software\\T", c.name, c.type, c.data,
                     c.line);
    }
}

// Faults the format reports, each with its line number.
TEST(RegFileTest, FaultsNameTheirLine) {
    // named is a fragment that the message must contain somewhere after its line prefix.
    struct Case {
        std::string content;
        int line;
        const char* named;
    };
    const std::string key = "[HKEY_CURRENT_USER\\Software\\T]\n";
    const Case cases[] = {
        {"", 1, "empty"},
        {"\n \n", 1, "empty"},
        {std::string(kAnsi) + "\"a\"=\"x\"\n", 2, "before any [KEY]"},
        {std::string(kAnsi) + "[-HKEY_CURRENT_USER\\Software\\T]\n\"a\"=\"x\"\n", 3, "[-KEY]"},
        {std::string(kAnsi) + "[-HKEY_LOCAL_MACHINE]\n", 2, "root key"},
        {std::string(kAnsi) + "[HKEY_LOCAL_MACHINE\\Software\\\\]\n", 2, "empty name"},
        {std::string(kAnsi) + key + "\"b\"=hex:01,\n", 3, "ends with ','"},
        {std::string(kAnsi) + key + "\"b\"=hex:01,,02\n", 3, "'' is not a hex byte"},
        {std::string(kAnsi) + key + "\"b\"=hex:123\n", 3, "'123'"},
        {std::string(kAnsi) + key + "\"n\"=dword:0x12\n", 3, "dword:"},
        {std::string(kAnsi) + key + "\"n\"=dword:\n", 3, "unknown data"},
        {std::string(kAnsi) + key + "\"a\"=\"x\" junk\n", 3, "closed"},
        {std::string(kAnsi) + key + "@\n", 3, "'='"},
        {std::string(kUnicode) + key + "\"s\"=hex(1):41\n", 3, "odd byte count"},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(c.content);
        ASSERT_TRUE(p.error) << c.content;
        // rfind with start 0 only matches at position 0, so this is a prefix test.
        EXPECT_EQ(p.error->rfind("t.reg line " + std::to_string(c.line) + ": ", 0), 0u)
            << c.content << " -> " << *p.error;
        EXPECT_NE(p.error->find(c.named), std::string::npos) << c.content << " -> " << *p.error;
    }
}

// The file's framing: a byte order mark, CRLF, blank lines before the header, comments, key
// deletions (the classes view's root among them) and continuations, which only hex data have.
TEST(RegFileTest, FramingOfAFile) {
    // Here a byte order mark and CRLF endings are accepted, and a blank line may come before the
    // header. A ';' line yields no change, and the HKLM abbreviation and a single trailing
    // backslash on the key are accepted. Only the hex line's trailing backslash continues onto the
    // next line. The string ending in an escaped backslash does not continue, and parts joined by
    // a continuation may carry spaces and commas.
    Parsed p = Parse(
        "\xEF\xBB\xBF\r\n"
        "REGEDIT4\r\n"
        "; [HKEY_LOCAL_MACHINE\\Software\\Commented]\r\n"
        "[-HKEY_CLASSES_ROOT]\r\n"
        "[HKLM\\Software\\A\\]\r\n"
        "\"s\"=\"ends in \\\\\"\r\n"
        "\"t\"=hex:01,\\\r\n"
        "    02 \\\r\n"
        "  ,03\r\n");
    ASSERT_FALSE(p.error) << *p.error;
    ASSERT_EQ(p.changes.size(), 4u);
    using K = Change::Kind;
    // Deleting HKEY_CLASSES_ROOT on its own is accepted here, with an empty path, while deleting
    // HKEY_LOCAL_MACHINE on its own is a fault in the previous test.
    ExpectChange(p.changes[0], K::DeleteTree, HKEY_CLASSES_ROOT, "", "", 0, "", "delete");
    ExpectChange(p.changes[1], K::CreateKey, HKEY_LOCAL_MACHINE, "Software\\A", "", 0, "", "key");
    // "ends in \" plus its NUL gives ten bytes.
    ExpectChange(p.changes[2], K::SetValue, HKEY_LOCAL_MACHINE, "Software\\A", "s", REG_SZ,
                 std::string("ends in \\\0", 10), "no continuation");
    ExpectChange(p.changes[3], K::SetValue, HKEY_LOCAL_MACHINE, "Software\\A", "t", REG_BINARY,
                 "\x01\x02\x03", "continued");
}

// What the writer produces reads back to the same values, long hex lists wrapped included.
TEST(RegFileTest, WrittenKeysReadBack) {
    RegFileWriter w;
    // The root is given both as a handle and as the name the writer prints.
    KeyName key{HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "Software\\W"};
    // These values exercise quoting of a name with quotes and a backslash, CR LF inside data, a
    // DWORD, a 100-byte binary value long enough to wrap, and a type number outside the named ones
    // that must still read back with its type.
    const std::vector<ValueData> values = {
        {"", REG_SZ, std::string("plain\0", 6)},
        {"q \"x\" \\", REG_SZ, std::string("a\r\nb\0", 6)},
        {"d", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {"long", REG_BINARY, std::string(100, '\xab')},
        {"t", 0x12345, "z"},
    };
    w.AddKey(key, values);
    EXPECT_EQ(w.Unwritable(), "");
    // The bytes 78 56 34 12 are little-endian, so they are written as dword:12345678.
    EXPECT_NE(w.Text().find("\"d\"=dword:12345678\n"), std::string::npos) << w.Text();
    // A wrapped hex list ends a line with a backslash, and the next line starts with two spaces.
    EXPECT_NE(w.Text().find("\\\n  "), std::string::npos) << w.Text();  // wrapped

    Parsed p = Parse(w.Text());
    ASSERT_FALSE(p.error) << *p.error;
    // The first change is the key's CreateKey, so value i is compared with change i + 1.
    ASSERT_EQ(p.changes.size(), values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i)
        ExpectChange(p.changes[i + 1], Change::Kind::SetValue, HKEY_CURRENT_USER, "Software\\W",
                     values[i].name, values[i].type, values[i].bytes, values[i].name);

    // A value name containing a newline cannot be written; Unwritable reports it by value name and
    // full key name.
    w.AddKey(key, {{"two\nlines", REG_SZ, std::string("x\0", 2)}});
    EXPECT_EQ(w.Unwritable(), "value 'two\nlines' of HKEY_CURRENT_USER\\Software\\W");
}

}  // namespace
}  // namespace tgm::host
