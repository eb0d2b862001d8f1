// `tgm reg`, run as a child process against a registry folder of the test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"
#include "testing/built_paths.h"
#include "testing/temp_dir.h"

// Tests `tgm reg` end to end by spawning the built binary with posix_spawn and checking its exit
// code, stdout and stderr. Each test has its own registry directory. Tests seed or inspect the
// store in process through the Reg* calls and registry::Apply, then compare that with what the
// command prints or writes. Collect walks a key tree into a sorted Snapshot, so an export/import
// round trip can be compared in one equality check. Set creates a key path and writes one value
// with exact bytes. The child gets this process's environment through environ.
extern char** environ;

namespace tgm {
namespace {

using test::ReadFile;
using test::WriteFile;

// Holds the outcome of one child run; exit stays -1 when the child did not exit normally, for
// example when it was killed at the deadline.
struct Result {
    int exit = -1;
    std::string out, err;
};

class RegCommandTest : public ::testing::Test {
  protected:
    // Tests look in its dir() for hive files such as HKLM.hive and HKU.hive, and damage or lock
    // them there.
    test::ScopedRegistryDir reg;
    // Holds the stdout/stderr capture files and the .reg files the tests write or export.
    test::TempDir work;

    // Runs `tgm reg ARGS...` with stdin from /dev/null (not a terminal); a run that outlasts
    // `limit` is killed and fails the test.
    Result Tgm(std::vector<std::string> args,
               std::chrono::seconds limit = std::chrono::seconds(120)) {
        // Putting the binary path first makes argv[0] the path that posix_spawn runs, and the
        // subcommand lands at args[2], which the timeout message prints.
        args.insert(args.begin(), {test::built::kTgm, "reg"});
        std::vector<char*> argv;
        // The char pointers point into the strings of args, which live until the function returns,
        // past the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Both capture files are truncated on every run, so a Result holds only the output of this
        // run.
        std::string outPath = (work / "stdout").string(), errPath = (work / "stderr").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // With stdin on /dev/null the command sees no terminal, so an overwrite or delete without
        // /f is refused rather than prompted for. AddQueryDelete relies on this.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid;
        Result r;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // waitpid with WNOHANG returns 0 while the child still runs; polling every 20 ms lets a
        // hung child be killed at the deadline instead of blocking forever.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "tgm reg " << args[2] << " ran longer than " << limit.count()
                              << " s";
                kill(pid, SIGKILL);
                // Reaping after SIGKILL fills status; WIFEXITED is then false, so the Result's
                // exit is -1.
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(outPath);
        r.err = ReadFile(errPath);
        return r;
    }
};

// Every value below a key, by "key path|value name", with its type and bytes.
using Snapshot = std::map<std::string, std::pair<DWORD, std::string>>;

// Records the key itself as "path/" with type 0, and each value as "path|name", so empty keys
// count too and the default value appears as "path|". ASSERTs here only return from this call, not
// from the test.
void Collect(HKEY root, const std::string& path, Snapshot& out) {
    registry::UniqueKey k;
    ASSERT_EQ(RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, k.put()), ERROR_SUCCESS) << path;
    out[path + "/"] = {0, "(key)"};
    // nameLen and size are reset on every pass because each call overwrites them with the lengths
    // it returned. The largest test value is 201 bytes, inside the 600-byte buffer.
    for (DWORD i = 0;; ++i) {
        char name[300];
        BYTE data[600];
        DWORD nameLen = sizeof name, size = sizeof data, type = 0;
        LONG r = RegEnumValueA(k.get(), i, name, &nameLen, nullptr, &type, data, &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        out[path + "|" + name] = {type, std::string(reinterpret_cast<char*>(data), size)};
    }
    // Subkey names are gathered first and recursed into afterwards, so the enumeration of k is not
    // mixed with opening its children.
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[300];
        DWORD len = sizeof name;
        if (RegEnumKeyExA(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, len);
    }
    // std::map keeps entries sorted by path, so two snapshots compare equal whatever order the
    // store enumerates in.
    for (const auto& s : subkeys) Collect(root, path + "\\" + s, out);
}

// Creates every missing key on the path. A null name writes the default value. The bytes go in
// exactly as given, so each test decides whether a trailing NUL is present.
void Set(HKEY root, const char* path, const char* name, DWORD type, const std::string& bytes) {
    registry::UniqueKey k;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k.get(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

TEST_F(RegCommandTest, AddQueryDelete) {
    const std::string key = "HKCU\\Software\\Sample";
    struct Case {
        std::vector<std::string> add;  // after KEY
        const char* shown;             // the query line
    };
    // Each add is paired with its query line: hex input comes back lowercase (0x2A as 0x2a),
    // decimal 4294967295 shows as 0xffffffff, the type name is case-insensitive, and binary shows
    // in uppercase hex.
    const Case cases[] = {
        {{"/v", "Name", "/d", "Sample Game"}, "    Name    REG_SZ    Sample Game"},
        {{"/ve", "/d", "default"}, "    (Default)    REG_SZ    default"},
        {{"/v", "Count", "/t", "REG_DWORD", "/d", "0x2A"}, "    Count    REG_DWORD    0x2a"},
        {{"/v", "Dec", "/t", "reg_dword", "/d", "4294967295"},
         "    Dec    REG_DWORD    0xffffffff"},
        {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x100000000"},
         "    Big    REG_QWORD    0x100000000"},
        {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b c"},
         "    List    REG_MULTI_SZ    a\\0b c"},
        {{"/v", "Raw", "/t", "REG_BINARY", "/d", "00ff7F"}, "    Raw    REG_BINARY    00FF7F"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"add", key};
        args.insert(args.end(), c.add.begin(), c.add.end());
        Result r = Tgm(args);
        EXPECT_EQ(r.exit, 0) << r.err;
    }
    Result q = Tgm({"query", key});
    ASSERT_EQ(q.exit, 0) << q.err;
    // The trailing newline keeps a line from matching as the prefix of a longer one.
    for (const auto& c : cases)
        EXPECT_NE(q.out.find(std::string(c.shown) + "\n"), std::string::npos) << c.shown;

    // The stored bytes, as the control reads them.
    registry::UniqueKey k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Sample", 0, KEY_READ, k.put()),
              ERROR_SUCCESS);
    BYTE buf[32];
    DWORD size = sizeof buf, type = 0;
    ASSERT_EQ(RegQueryValueExA(k.get(), "List", nullptr, &type, buf, &size), ERROR_SUCCESS);
    // MULTI_SZ "a\0b c" is stored as 7 bytes: "a" and NUL, "b c" and NUL, and a final NUL ending
    // the list.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), std::string("a\0b c\0\0", 7));
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(k.get(), "Name", nullptr, &type, buf, &size), ERROR_SUCCESS);
    // "Sample Game" is 11 characters plus the NUL.
    EXPECT_EQ(size, 12u);  // with its NUL

    // Over an existing value, or deleting, without /f and without a terminal: refused.
    Result again = Tgm({"add", key, "/v", "name", "/d", "Other"});
    EXPECT_EQ(again.exit, 1);
    EXPECT_NE(again.err.find("/f"), std::string::npos) << again.err;
    EXPECT_NE(Tgm({"query", key, "/v", "Name"}).out.find("Sample Game"), std::string::npos);
    EXPECT_EQ(Tgm({"add", key, "/v", "name", "/d", "Other", "/f"}).exit, 0);
    EXPECT_NE(Tgm({"query", key, "/v", "Name"}).out.find("REG_SZ    Other"), std::string::npos);

    Result refused = Tgm({"delete", key, "/v", "Count"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("/f"), std::string::npos);
    EXPECT_EQ(Tgm({"delete", key, "/v", "Count", "/f"}).exit, 0);
    EXPECT_EQ(Tgm({"query", key, "/v", "Count"}).exit, 1);
    // Deleting a value that is already gone is an error (exit 1), even with /f.
    EXPECT_EQ(Tgm({"delete", key, "/v", "Count", "/f"}).exit, 1);  // already gone

    EXPECT_EQ(Tgm({"add", key + "\\Child\\Deeper"}).exit, 0);
    // The full root name and a lowercase "software" are accepted; /s lists nested keys, including
    // the two levels just created.
    EXPECT_NE(Tgm({"query", "HKEY_CURRENT_USER\\software", "/s"}).out.find("\\Child\\Deeper\n"),
              std::string::npos);
    // /va removes every value but keeps the key, so the query still succeeds but shows no REG_
    // line.
    EXPECT_EQ(Tgm({"delete", key, "/va", "/f"}).exit, 0);
    Result empty = Tgm({"query", key});
    EXPECT_EQ(empty.out.find("REG_"), std::string::npos) << empty.out;
    EXPECT_EQ(Tgm({"delete", key, "/f"}).exit, 0);
    Result gone = Tgm({"query", key});
    EXPECT_EQ(gone.exit, 1);
    EXPECT_NE(gone.err.find("unable to find"), std::string::npos);
}

// Bad arguments: exit 1, a message naming what was wrong, nothing written.
TEST_F(RegCommandTest, BadArgumentsAreNamedAndChangeNothing) {
    // Usage errors exit 2, unlike the exit 1 of refused or failed operations. 4294967296 is 2^32,
    // one past the largest DWORD; "\\\\" leaves an empty path component; /v and /ve conflict; /f
    // is not an option of query.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"add", "HKXY\\Software\\A", "/v", "x", "/d", "1"}, "HKXY"},
        {{"add", "HKLM\\Software\\A", "/v", "x", "/t", "REG_TEXT"}, "REG_TEXT"},
        {{"add", "HKLM\\Software\\A", "/v", "x", "/t", "REG_DWORD", "/d", "4294967296"},
         "4294967296"},
        {{"add", "HKLM\\Software\\A", "/v", "x", "/t", "REG_DWORD", "/d", "12ab"}, "12ab"},
        {{"add", "HKLM\\Software\\A", "/v", "x", "/t", "REG_BINARY", "/d", "abc"}, "abc"},
        {{"add", "HKLM\\Software\\\\A", "/v", "x"}, "empty name"},
        {{"add", "HKLM\\Software\\A", "/v", "x", "/ve"}, "/ve"},
        {{"query", "HKLM\\Software\\A", "/f"}, "/f"},
        {{"frobnicate", "HKLM\\A"}, "frobnicate"},
    };
    for (const auto& [args, named] : cases) {
        Result r = Tgm(args);
        EXPECT_EQ(r.exit, 2) << args[0] << " " << named;
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }
    // No HKLM hive file exists afterwards, so none of the cases reached the store.
    EXPECT_FALSE(std::filesystem::exists(reg.dir() / "HKLM.hive"));
    Result help = Tgm({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("REG_MULTI_SZ"), std::string::npos);
    EXPECT_NE(help.out.find("examples"), std::string::npos);
}

// Export then import gives back every value with its type and exact bytes.
TEST_F(RegCommandTest, ExportImportRoundTripKeepsEveryType) {
    const char* base = "Software\\Round";
    // 24 bytes: the text with its quotes and backslash is 23 characters, plus the NUL.
    Set(HKEY_LOCAL_MACHINE, base, nullptr, REG_SZ, std::string("default \"quoted\" \\ back\0", 24));
    // These bytes have no trailing NUL, and the round trip must keep it that way.
    Set(HKEY_LOCAL_MACHINE, base, "no-nul", REG_SZ, "text without its NUL");
    Set(HKEY_LOCAL_MACHINE, base, "two lines", REG_SZ, std::string("a\nb\0", 4));
    Set(HKEY_LOCAL_MACHINE, base, "name \"quoted\" \\", REG_SZ, std::string("x\0", 2));
    Set(HKEY_LOCAL_MACHINE, base, "embedded", REG_SZ, std::string("a\0b\0", 4));
    Set(HKEY_LOCAL_MACHINE, base, "utf8", REG_SZ, std::string("caf\xc3\xa9 \xff\0", 8));
    Set(HKEY_LOCAL_MACHINE, base, "expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9));
    Set(HKEY_LOCAL_MACHINE, base, "multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
    Set(HKEY_LOCAL_MACHINE, base, "dword", REG_DWORD, std::string("\x2a\0\0\x80", 4));
    // A one-byte DWORD, so export must keep a size that does not fit the type.
    Set(HKEY_LOCAL_MACHINE, base, "short dword", REG_DWORD, std::string("\x01", 1));
    Set(HKEY_LOCAL_MACHINE, base, "qword", REG_QWORD,
        std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    Set(HKEY_LOCAL_MACHINE, base, "binary", REG_BINARY, std::string(200, '\x5a') + '\0');
    Set(HKEY_LOCAL_MACHINE, base, "empty", REG_BINARY, "");
    Set(HKEY_LOCAL_MACHINE, base, "none", REG_NONE, "\x01\x02");
    // A type number outside the named types, which must survive as it is.
    Set(HKEY_LOCAL_MACHINE, base, "odd type", 0x1234, "xyz");
    Set(HKEY_LOCAL_MACHINE, "Software\\Round\\Sub\\Deep", "v", REG_SZ, std::string("deep\0", 5));
    Set(HKEY_LOCAL_MACHINE, "Software\\Round\\Empty Key", "x", REG_SZ, std::string("x\0", 2));
    ASSERT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "x"), ERROR_FILE_NOT_FOUND);
    registry::UniqueKey emptyKey;
    // Empty Key got a value only so that Set would create it; deleting that value leaves a key
    // with no values or subkeys, which export must still write.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Round\\Empty Key", 0, KEY_ALL_ACCESS,
                            emptyKey.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(emptyKey.get(), "x"), ERROR_SUCCESS);

    Snapshot before;
    Collect(HKEY_LOCAL_MACHINE, base, before);
    std::string file = (work / "round.reg").string();
    Result ex = Tgm({"export", "HKLM\\Software\\Round", file});
    ASSERT_EQ(ex.exit, 0) << ex.err;
    // A second export to an existing file is refused with exit 1 and a hint about /y.
    Result exists = Tgm({"export", "HKLM\\Software\\Round", file});
    EXPECT_EQ(exists.exit, 1);
    EXPECT_NE(exists.err.find("/y"), std::string::npos);

    // The tree is deleted first, so the import alone must recreate every key and value.
    ASSERT_EQ(Tgm({"delete", "HKLM\\Software\\Round", "/f"}).exit, 0);
    Result im = Tgm({"import", file});
    ASSERT_EQ(im.exit, 0) << im.err << ReadFile(file);
    Snapshot after;
    Collect(HKEY_LOCAL_MACHINE, base, after);
    EXPECT_EQ(after, before) << ReadFile(file);
    // The four keys are Round, Sub, Sub\Deep and Empty Key.
    EXPECT_EQ(before.size(), 20u);  // 16 values and 4 keys

    // A whole hive, its root included, goes back in as it came out.
    std::string hive = (work / "hive.reg").string();
    // The export of the whole hive includes its root key and is imported over the live data; the
    // Round subtree must come out unchanged.
    ASSERT_EQ(Tgm({"export", "HKEY_LOCAL_MACHINE", hive}).exit, 0);
    Result whole = Tgm({"import", hive});
    EXPECT_EQ(whole.exit, 0) << whole.err;
    Snapshot again;
    Collect(HKEY_LOCAL_MACHINE, base, again);
    EXPECT_EQ(again, before);

    // A name with a line break can't be written: refused, no file left behind.
    Set(HKEY_LOCAL_MACHINE, base, "two\nlines", REG_SZ, std::string("x\0", 2));
    std::string refused = (work / "refused.reg").string();
    Result bad = Tgm({"export", "HKLM\\Software\\Round", refused});
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.err.find("line break"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(refused));
}

// Files of the Unicode format (UTF-16 text, UTF-16 hex string data), continuation lines, key
// and value deletions.
TEST_F(RegCommandTest, ImportsUnicodeFormatWithDeletions) {
    Set(HKEY_CURRENT_USER, "Software\\Old\\Sub", "v", REG_SZ, std::string("x\0", 2));
    Set(HKEY_CURRENT_USER, "Software\\Keep", "gone", REG_SZ, std::string("x\0", 2));
    std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; a comment\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Keep]\r\n"
        "\"gone\"=-\r\n"
        "\"Path\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,\\\r\n"
        "  5c,00,e9,00,00,00\r\n"
        "\"Text\"=\"caf\xc3\xa9\"\r\n"
        "@=dword:0000002A\r\n";
    // The UTF-16LE byte order mark.
    std::string utf16 = "\xFF\xFE";
    // Everything here is ASCII except the é of "café", written as its UTF-16 unit.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each ASCII byte is widened with a zero byte; the two UTF-8 bytes of é become the single
        // unit E9 00, and ++i skips the second byte.
        if (text.compare(i, 2, "\xc3\xa9") == 0) {
            utf16 += std::string("\xe9\x00", 2);
            ++i;
        } else {
            utf16 += text[i];
            utf16 += '\0';
        }
    }
    std::string file = (work / "unicode.reg").string();
    ASSERT_TRUE(WriteFile(file, utf16));
    Result im = Tgm({"import", file});
    ASSERT_EQ(im.exit, 0) << im.err;

    Snapshot s;
    Collect(HKEY_CURRENT_USER, "Software\\Keep", s);
    // "gone" is missing because of its "=-" line. Path decodes from UTF-16 to UTF-8: "%TEMP%\" is
    // 7 bytes, é is 2 and the NUL is 1, 10 in all. The dword 0x2A is stored little-endian.
    const Snapshot expected = {
        {"Software\\Keep/", {0, "(key)"}},
        {"Software\\Keep|", {REG_DWORD, std::string("\x2a\0\0\0", 4)}},  // the default value
        {"Software\\Keep|Path", {REG_EXPAND_SZ, std::string("%TEMP%\\\xc3\xa9\0", 10)}},
        {"Software\\Keep|Text", {REG_SZ, std::string("caf\xc3\xa9\0", 6)}},
    };
    EXPECT_EQ(s, expected);
    registry::UniqueKey old;
    // Deleting Old also removed its subkey Sub.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Old", 0, KEY_READ, old.put()),
              ERROR_FILE_NOT_FOUND);
}

// A malformed line is named with its number, and nothing of the file is applied.
TEST_F(RegCommandTest, MalformedRegFileNamesLineAndChangesNothing) {
    Set(HKEY_LOCAL_MACHINE, "Software\\Existing", "v", REG_SZ, std::string("old\0", 4));
    const std::string head =
        "REGEDIT4\n"
        "\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Existing]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\New]\n"
        "\"ok\"=\"fine\"\n";  // lines 1-5
    // dword:123456789 has nine hex digits, one more than a DWORD holds.
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"\"bad\"=dword:123456789\n", 6, "dword"},
        {"\"bad\"=hex:01,zz\n", 6, "zz"},
        {"\"bad\"=hex(2:00\n", 6, "hex("},
        {"\"bad\"=\"unterminated\n", 6, "string"},
        {"\"bad\"=\"a\\q\"\n", 6, "string"},
        {"\"bad\"=word:1\n", 6, "word:1"},
        {"\"bad\" \"x\"\n", 6, "'='"},
        {"[HKEY_NOWHERE\\Software]\n", 6, "HKEY_NOWHERE"},
        {"[HKEY_LOCAL_MACHINE\\Software\\\\X]\n", 6, "empty name"},
        {"[HKEY_LOCAL_MACHINE\\Software\n", 6, "']'"},
        {"\n\"x\"=hex:01,\\\n  02,\\\n  0g\n", 7, "0g"},
        {"garbage\n", 6, "garbage"},
    };
    for (const auto& [tail, line, named] : cases) {
        std::string file = (work / "bad.reg").string();
        ASSERT_TRUE(WriteFile(file, head + tail));
        Result r = Tgm({"import", file});
        EXPECT_EQ(r.exit, 1) << tail;
        EXPECT_NE(r.err.find("line " + std::to_string(line) + ":"), std::string::npos)
            << tail << " -> " << r.err;
        EXPECT_NE(r.err.find(named), std::string::npos) << tail << " -> " << r.err;
    }
    std::string noHeader = (work / "noheader.reg").string();
    ASSERT_TRUE(WriteFile(noHeader, "[HKEY_LOCAL_MACHINE\\Software\\New]\n"));
    Result r = Tgm({"import", noHeader});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("line 1:"), std::string::npos) << r.err;

    // The file deleted Existing and created New before reaching the bad line, yet Existing keeps
    // "old" and New is absent: nothing was applied.
    Snapshot s;
    Collect(HKEY_LOCAL_MACHINE, "Software\\Existing", s);
    EXPECT_EQ(s.at("Software\\Existing|v").second, std::string("old\0", 4));
    registry::UniqueKey k;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, KEY_READ, k.put()),
              ERROR_FILE_NOT_FOUND);
}

// Errors of the store name the hive file.
TEST_F(RegCommandTest, StoreErrorsNameTheHiveFile) {
    auto hive = reg.dir() / "HKU.hive";
    // Fills the HKU hive file with 4096 bytes of 0x7f.
    ASSERT_TRUE(WriteFile(hive, std::string(4096, '\x7f')));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"query", "HKU\\S-1"}, {"add", "HKU\\S-1", "/v", "x", "/d", "y"}}) {
        Result r = Tgm(args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find(hive.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    }
    // The failed query and add left the hive file byte for byte as it was.
    EXPECT_EQ(ReadFile(hive), std::string(4096, '\x7f'));

    // The in-process write creates HKCU.hive before it is made read-only.
    Set(HKEY_CURRENT_USER, "Software\\Locked", "v", REG_SZ, std::string("x\0", 2));
    auto user = reg.dir() / "HKCU.hive";
    std::filesystem::permissions(user, std::filesystem::perms::owner_read);
    Result r = Tgm({"add", "HKCU\\Software\\Locked", "/v", "w", "/d", "y"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(user.string()), std::string::npos) << r.err;
    std::string file = (work / "locked.reg").string();
    ASSERT_TRUE(WriteFile(file, "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Locked]\n\"w\"=\"y\"\n"));
    r = Tgm({"import", file});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(user.string()), std::string::npos) << r.err;
    // With the file read-only, add and import both fail naming the file, while reads still
    // succeed.
    EXPECT_EQ(Tgm({"query", "HKCU\\Software\\Locked", "/v", "v"}).exit, 0);  // reads still work
    // Write permission comes back before the fixture's registry directory is destroyed.
    std::filesystem::permissions(
        user, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Large keys and long hex lists take time in proportion to their size: a key with 100,000
// subkeys and 100,000 values is queried, exported and imported back, and a value whose hex
// list runs over 100,000 continuation lines is imported, each well within the bound.
TEST_F(RegCommandTest, LargeKeysAndLongHexListsStayLinear) {
    constexpr int kCount = 100000;
    std::vector<registry::Change> changes;
    for (int i = 0; i < kCount; ++i) {
        // "%06d" gives k000000 to k099999, so the last subkey has a known name to look for.
        char n[16];
        std::snprintf(n, sizeof n, "%06d", i);
        // One Apply call takes all 200,000 changes: a subkey and a value for each i. Each value is
        // 4 bytes of i & 0x7f, which keeps the char positive.
        changes.push_back({registry::Change::Kind::CreateKey, HKEY_CURRENT_USER,
                           std::string("Software\\Big\\k") + n, "", 0, ""});
        changes.push_back({registry::Change::Kind::SetValue, HKEY_CURRENT_USER, "Software\\Big",
                           std::string("v") + n, REG_DWORD,
                           std::string(4, static_cast<char>(i & 0x7f))});
    }
    ASSERT_EQ(registry::Apply(changes), ERROR_SUCCESS);
    // Counts every occurrence; the search restarts one byte past the last match.
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };

    Result q = Tgm({"query", "HKCU\\Software\\Big", "/s"});
    ASSERT_EQ(q.exit, 0) << q.err;
    // Each subkey's header line contains this prefix once, so the count equals the number of
    // subkeys.
    EXPECT_EQ(count(q.out, "HKEY_CURRENT_USER\\Software\\Big\\k"), std::size_t{kCount});
    EXPECT_EQ(count(q.out, "REG_DWORD"), std::size_t{kCount});
    EXPECT_NE(q.out.find("HKEY_CURRENT_USER\\Software\\Big\\k099999"), std::string::npos);

    std::string file = (work / "big.reg").string();
    Result e = Tgm({"export", "HKCU\\Software\\Big", file});
    ASSERT_EQ(e.exit, 0) << e.err;
    ASSERT_EQ(Tgm({"delete", "HKCU\\Software\\Big", "/f"}).exit, 0);
    Result i = Tgm({"import", file});
    ASSERT_EQ(i.exit, 0) << i.err;
    registry::UniqueKey k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Big", 0, KEY_READ, k.put()),
              ERROR_SUCCESS);
    DWORD subkeys = 0, values = 0;
    EXPECT_EQ(RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Closes the handle on Big before k is reused to open Long.
    k.reset();
    EXPECT_EQ(subkeys, DWORD{kCount});
    EXPECT_EQ(values, DWORD{kCount});

    std::string hex = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Long]\n\"blob\"=hex:00";
    std::string expected(1, '\0');
    for (int n = 1; n <= kCount; ++n) {
        // Odd n adds ab and even n adds cd, so the value is 00 then 100,000 alternating bytes,
        // 100,001 in all.
        hex += ",\\\n  " + std::string(n % 2 ? "ab" : "cd");
        expected += n % 2 ? '\xab' : '\xcd';
    }
    hex += "\n";
    std::string longFile = (work / "long.reg").string();
    ASSERT_TRUE(WriteFile(longFile, hex));
    Result l = Tgm({"import", longFile});
    ASSERT_EQ(l.exit, 0) << l.err;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Long", 0, KEY_READ, k.put()),
              ERROR_SUCCESS);
    // One byte of slack, so a value just one byte too long fits the buffer and then fails the size
    // check below.
    std::string blob(expected.size() + 1, '?');
    DWORD size = static_cast<DWORD>(blob.size()), type = 0;
    EXPECT_EQ(RegQueryValueExA(k.get(), "blob", nullptr, &type,
                               reinterpret_cast<BYTE*>(blob.data()), &size),
              ERROR_SUCCESS);
    blob.resize(size);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(blob.size(), expected.size());
    // The comparison sits inside EXPECT_TRUE, so a failure does not print two 100,001-byte
    // strings.
    EXPECT_TRUE(blob == expected);
}

}  // namespace
}  // namespace tgm
