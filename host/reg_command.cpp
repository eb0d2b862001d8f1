// `tgm reg`: the registry tool for installers, games and administrators. Follows the
// conventions of the platform's `reg` command; .reg files are read and written whole.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/commands.h"
#include "host/reg_file.h"
#include "host/store_error.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"

namespace tgm::host {
namespace {

using registry::Change;

// RunReg prints this for --help, -h or /? given as the operation, or for --help or /? anywhere
// after it.
const char kHelp[] =
    "usage: tgm reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "       tgm reg query  KEY [/v NAME | /ve] [/s]\n"
    "       tgm reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "       tgm reg export KEY FILE [/y]\n"
    "       tgm reg import FILE\n"
    "\n"
    "Reads and writes the registry store: the hive files in the folder named by\n"
    "TGM_REGISTRY_DIR (without it, HKLM and HKU in /var/lib/tgm/registry and HKCU\n"
    "in $XDG_DATA_HOME/tgm/registry).\n"
    "\n"
    "KEY     a hive, then the key path with \\ between names: HKLM or\n"
    "        HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER, HKU or HKEY_USERS,\n"
    "        HKCR or HKEY_CLASSES_ROOT (HKLM\\Software\\Classes, under the user's\n"
    "        own HKCU\\Software\\Classes). Names compare without regard to case.\n"
    "/v NAME the value NAME;  /ve  the key's default (unnamed) value\n"
    "/t TYPE REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "        REG_BINARY or REG_NONE\n"
    "/d DATA the data: text for the string types (stored with its NUL); for\n"
    "        REG_MULTI_SZ the strings separated by \\0; for REG_DWORD and REG_QWORD\n"
    "        a decimal number or 0x and hex digits; for REG_BINARY and REG_NONE hex\n"
    "        digits, two per byte\n"
    "/f      add over an existing value, or delete, without asking. Without /f the\n"
    "        command asks at a terminal and refuses otherwise, so scripts stay safe\n"
    "/s      query the key and every key below it\n"
    "/va     delete every value of the key (the key and its subkeys stay)\n"
    "/y      export over an existing file\n"
    "\n"
    "add without /v, /ve, /t or /d creates the key only; every missing key on the\n"
    "path is created. delete without /v, /ve or /va deletes the key with everything\n"
    "below it.\n"
    "\n"
    "export writes KEY and everything below it as a .reg file (REGEDIT4 format,\n"
    "whose hex data are the stored bytes exactly). import reads .reg files headed\n"
    "\"Windows Registry Editor Version 5.00\" (UTF-16 or UTF-8 text; hex(1), hex(2)\n"
    "and hex(7) data are UTF-16) or \"REGEDIT4\": [KEY] sections, [-KEY] deletes a\n"
    "key tree, \"name\"=\"text\", @=\"default\", \"name\"=dword:0000002a, hex:01,02,\n"
    "hex(N):..., \"name\"=- deletes a value; a line ending in \\ continues on the\n"
    "next. The whole file is checked before anything changes; then it is applied\n"
    "in one transaction per hive.\n"
    "\n"
    "Exit code 0 on success, 2 for arguments it can't use, 1 on any other error\n"
    "(the message names the file line or the hive file concerned).\n"
    "\n"
    "examples (quoted, so that the shell leaves the backslashes alone):\n"
    "  tgm reg add 'HKLM\\Software\\Quorvane\\TambleGameManager' /v LogLevel \\\n"
    "      /t REG_DWORD /d 0xF\n"
    "  tgm reg add 'HKCU\\Software\\Sample' /v Paths /t REG_MULTI_SZ /d 'a\\0b' /f\n"
    "  tgm reg query 'HKLM\\Software\\Quorvane' /s\n"
    "  tgm reg delete 'HKCU\\Software\\Sample' /v Paths /f\n"
    "  tgm reg export 'HKLM\\Software\\Quorvane' backup.reg\n"
    "  tgm reg import backup.reg\n";

// kDone goes to stdout on success. kNotFound goes to stderr with exit code 1.
const char kDone[] = "The operation completed successfully.\n";
const char kNotFound[] =
    "ERROR: The system was unable to find the specified registry key or value.\n";

// Exit code 1 marks errors other than unusable arguments.
int Fail(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return 1;
}

// Arguments the command can't use: one line of what is wrong, one pointing at the help.
int Usage(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n(`tgm reg --help` tells more)\n", message.c_str());
    return 2;
}

// ---- store errors ----

int FailStore(LONG code, HKEY root, StoreAccess access) {
    // A missing key or value gets the fixed not-found message rather than a message naming the
    // hive file.
    if (code == ERROR_FILE_NOT_FOUND) {
        std::fputs(kNotFound, stderr);
        return 1;
    }
    return Fail(StoreError(code, registry::HiveFilePath(root), access));
}

// ---- options ----

struct Options {
    // The key, then the file for export, in the order given.
    std::vector<std::string> positional;
    std::optional<std::string> valueName;  // /v NAME, or "" for /ve
    bool allValues = false;                // /va
    // The type name is kept as typed; Add checks it against kTypes.
    std::optional<std::string> type;
    std::optional<std::string> data;
    bool force = false, recurse = false, overwriteFile = false;
};

// Parses the arguments after the operation name; `allowed` lists the switches it takes.
std::optional<std::string> ParseOptions(const Args& args, std::string_view allowed, Options& o) {
    // Padding with spaces makes each switch match only whole: within " v ve s ", " va " is not
    // found, even though "v" starts it.
    auto allowedSwitch = [&](std::string_view name) {
        std::string list = " " + std::string(allowed) + " ";
        return list.find(" " + std::string(name) + " ") != std::string::npos;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The switch name is lowercased, so /V, /v and -v are the same.
        std::string name = a.size() >= 2 ? text::AsciiLowerCopy(a.substr(1)) : "";
        static const std::string_view kSwitches[] = {"v", "ve", "va", "t", "d", "f", "s", "y"};
        bool isSwitch =
            (a[0] == '/' || a[0] == '-') &&
            std::find(std::begin(kSwitches), std::end(kSwitches), name) != std::end(kSwitches);
        // Anything not a known switch, such as /x, lands here; KeyArgument then reports it as an
        // unexpected argument.
        if (!isSwitch) {  // a key, or a file (which may well begin with '/')
            o.positional.push_back(a);
            continue;
        }
        // A known switch that this operation does not take, such as /s for add, is a usage error.
        if (!allowedSwitch(name)) return "option '" + a + "' does not apply here";
        auto needValue = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            // The next argument is taken as the value even if it looks like a switch: "/d /f"
            // stores "/f" as the data.
            return args[++i];
        };
        if (name == "v" || name == "t" || name == "d") {
            auto v = needValue();
            if (!v) return "option '" + a + "' needs a value";
            if (name == "v") {
                // Giving /v twice is refused as well, since the first occurrence already set
                // valueName.
                if (o.valueName) return "give only one of /v and /ve";
                o.valueName = *v;
            } else if (name == "t") {
                // A repeated /t or /d keeps the last value.
                o.type = *v;
            } else {
                o.data = *v;
            }
        } else if (name == "ve") {
            if (o.valueName) return "give only one of /v and /ve";
            o.valueName = "";
        } else if (name == "va") {
            o.allValues = true;
        } else if (name == "f") {
            o.force = true;
        } else if (name == "s") {
            o.recurse = true;
        } else if (name == "y") {
            o.overwriteFile = true;
        }
    }
    // This is checked after the loop because /va may come before or after /v or /ve.
    if (o.allValues && o.valueName) return "give only one of /v, /ve and /va";
    return std::nullopt;
}

bool StdinIsTerminal() {
    std::error_code ec;
    // The terminal check reads where descriptor 0 points. When the link can't be read, stdin does
    // not count as a terminal, so commands needing confirmation refuse.
    auto target = std::filesystem::read_symlink("/proc/self/fd/0", ec).string();
    return !ec && (target.rfind("/dev/pts/", 0) == 0 || target.rfind("/dev/tty", 0) == 0 ||
                   target == "/dev/console");
}

// Asks at a terminal; refuses without asking when stdin is not one.
bool Confirm(const std::string& question, const std::string& refusal) {
    // The refusal is printed as an error, and the caller exits with 1.
    if (!StdinIsTerminal()) {
        Fail(refusal);
        return false;
    }
    std::printf("%s (Yes/No)? ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    // End of input counts as No.
    if (!std::getline(std::cin, answer)) return false;
    answer = text::AsciiLowerCopy(answer);
    // Only y or yes, in any case, confirms; an empty answer declines.
    return answer == "y" || answer == "yes";
}

// ---- types and data ----

struct TypeName {
    const char* name;
    DWORD type;
};

// This table serves both to parse /t and to name types in query output.
const TypeName kTypes[] = {
    {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
};

std::string TypeText(DWORD type) {
    for (const auto& t : kTypes)
        if (t.type == type) return t.name;
    // Types outside the table show as REG_0x and hex digits, for example REG_0x8.
    return text::Format("REG_0x%X", type);
}

// The bytes /d DATA stands for with type `type`; on failure the reason.
std::optional<std::string> EncodeData(DWORD type, const std::optional<std::string>& data,
                                      std::string& bytes) {
    // A missing /d encodes the same as an empty one for the string and hex types.
    std::string d = data.value_or("");
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            bytes = d;
            bytes += '\0';
            return std::nullopt;
        case REG_MULTI_SZ: {
            bytes.clear();
            std::size_t start = 0;
            // The separator is the two characters backslash and 0. For example, "a\0b" gives a,
            // NUL, b, NUL, then the closing NUL. An empty /d gives a single NUL.
            while (start <= d.size() && !d.empty()) {
                std::size_t sep = d.find("\\0", start);
                std::string part = d.substr(start, sep == std::string::npos ? sep : sep - start);
                // This refuses an empty string at the start or between separators, such as "\0b"
                // or "a\0\0b".
                if (part.empty() && sep != std::string::npos)
                    return "/d '" + d + "' has an empty string in it (REG_MULTI_SZ)";
                bytes += part;
                bytes += '\0';
                if (sep == std::string::npos) break;
                start = sep + 2;
            }
            bytes += '\0';
            return std::nullopt;
        }
        case REG_DWORD:
        case REG_QWORD: {
            bool dword = type == REG_DWORD;
            // Without /d the number is 0. The limit is 4294967295 for REG_DWORD.
            auto v = ParseNumber(data ? d : "0", dword ? 0xFFFFFFFFull : ~0ull);
            if (!v)
                return "/d '" + d + "' is not a " + (dword ? "REG_DWORD" : "REG_QWORD") +
                       " number (decimal, or 0x and hex digits, up to " +
                       (dword ? "4294967295" : "18446744073709551615") + ")";
            // The width is 4 bytes for REG_DWORD and 8 for REG_QWORD, the sizes ShowData needs to
            // show the data as a number.
            bytes = LittleEndian(*v, dword ? 4 : 8);
            return std::nullopt;
        }
        default: {
            // REG_BINARY and REG_NONE take pairs of hex digits: "01ff" gives the bytes 0x01 and
            // 0xFF. An odd digit count is refused before any pair is read.
            if (d.size() % 2) return "/d '" + d + "' is not hex bytes (two hex digits per byte)";
            bytes.clear();
            for (std::size_t i = 0; i < d.size(); i += 2) {
                int hi = HexDigit(d[i]), lo = HexDigit(d[i + 1]);
                if (hi < 0 || lo < 0)
                    return "/d '" + d + "' is not hex bytes (two hex digits per byte)";
                bytes += static_cast<char>(hi * 16 + lo);
            }
            return std::nullopt;
        }
    }
}

std::string HexBytes(std::string_view bytes) {
    std::string out;
    // Uppercase, two digits per byte, no separators.
    for (unsigned char c : bytes) out += text::Format("%02X", c);
    return out;
}

// The data as `reg query` shows it.
std::string ShowData(DWORD type, std::string_view bytes) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // A string is cut at its first NUL; with no NUL it is shown whole.
            return std::string(bytes.substr(0, bytes.find('\0')));
        case REG_MULTI_SZ: {
            std::string out;
            // Strings are joined with the two characters \0, the same form /d takes. The loop
            // stops at an empty string, which is the double NUL that ends the list.
            while (!bytes.empty() && bytes.front() != '\0') {
                auto end = bytes.find('\0');
                if (!out.empty()) out += "\\0";
                out += bytes.substr(0, end);
                if (end == std::string_view::npos) break;
                bytes.remove_prefix(end + 1);
            }
            return out;
        }
        case REG_DWORD:
        case REG_QWORD:
            // The bytes read least significant first: 2A 00 00 00 shows as 0x2a. Data of the wrong
            // size falls back to hex.
            if (bytes.size() == (type == REG_DWORD ? 4u : 8u)) {
                std::uint64_t v = 0;
                for (std::size_t i = bytes.size(); i-- > 0;)
                    v = (v << 8) | static_cast<unsigned char>(bytes[i]);
                return text::Format("0x%llx", static_cast<unsigned long long>(v));
            }
            return HexBytes(bytes);
        default:
            return HexBytes(bytes);
    }
}

// ---- reading keys ----

LONG ListValues(HKEY key, std::vector<ValueData>& out) {
    // The count, longest name and largest data are asked for once, so one buffer size serves every
    // value.
    DWORD count = 0, maxName = 0, maxData = 0;
    LONG r = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                              &maxName, &maxData, nullptr, nullptr);
    if (r != ERROR_SUCCESS) return r;
    for (DWORD i = 0; i < count; ++i) {
        // maxName leaves out the terminating NUL, hence the +1.
        std::string name(maxName + 1, '\0');
        ValueData v;
        v.bytes.resize(maxData);
        DWORD nameLen = maxName + 1, size = maxData;
        r = RegEnumValueA(key, i, name.data(), &nameLen, nullptr, &v.type,
                          reinterpret_cast<BYTE*>(v.bytes.data()), &size);
        if (r == ERROR_NO_MORE_ITEMS) break;  // changed meanwhile
        if (r != ERROR_SUCCESS) return r;
        // After the call, nameLen and size hold the actual lengths, and the buffers are trimmed to
        // them.
        v.name = name.substr(0, nameLen);
        v.bytes.resize(size);
        out.push_back(std::move(v));
    }
    return ERROR_SUCCESS;
}

LONG ListSubkeys(HKEY key, std::vector<std::string>& out) {
    for (DWORD i = 0;; ++i) {
        // len goes in as the buffer size and comes back as the name's length; the name is built
        // from that length rather than from a NUL.
        char name[260];
        DWORD len = sizeof name;
        LONG r = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (r != ERROR_SUCCESS) return r;
        out.emplace_back(name, len);
    }
}

// Visits the key and, when `recurse`, every key below it, parents first, subkeys in order.
LONG Walk(const KeyName& key, bool recurse,
          const std::function<void(const KeyName&, const std::vector<ValueData>&,
                                   const std::vector<std::string>&)>& visit) {
    registry::UniqueKey k;
    LONG r = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_READ, k.put());
    if (r != ERROR_SUCCESS) return r;
    std::vector<ValueData> values;
    std::vector<std::string> subkeys;
    if ((r = ListValues(k.get(), values)) != ERROR_SUCCESS) return r;
    if ((r = ListSubkeys(k.get(), subkeys)) != ERROR_SUCCESS) return r;
    // The visit comes before the recursion, which is what puts parents ahead of their subkeys.
    visit(key, values, subkeys);
    if (!recurse) return ERROR_SUCCESS;
    for (const auto& s : subkeys) {
        KeyName child = key;
        // At a hive's root the path is empty, so a child's path is the subkey name alone, without
        // a leading backslash.
        child.path = key.path.empty() ? s : key.path + "\\" + s;
        r = Walk(child, true, visit);
        // A subkey that vanished is skipped. Any other error stops the whole walk and is returned.
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;  // deleted meanwhile
    }
    return ERROR_SUCCESS;
}

// ---- add / query / delete ----

std::optional<std::string> KeyArgument(const Options& o, std::size_t expected, KeyName& key) {
    // The key is always the first positional argument. expected is the most allowed: 1 for add,
    // query and delete, 2 for export.
    if (o.positional.empty()) return std::string("a KEY is needed");
    if (o.positional.size() > expected)
        return "unexpected argument '" + o.positional[expected] + "'";
    return ParseKey(o.positional[0], key);
}

int Add(const Args& args) {
    Options o;
    KeyName key;
    if (auto e = ParseOptions(args, "v ve t d f", o)) return Usage(*e);
    if (auto e = KeyArgument(o, 1, key)) return Usage(*e);
    // Creating a key needs a path below the hive. HKCR is exempt, and so are /v or /ve, which set
    // a value on the hive's root key.
    if (key.path.empty() && key.root != HKEY_CLASSES_ROOT && !o.valueName)
        return Usage("give a key path below the hive " + key.hive);

    // With neither a value name, a type nor data, only the key is created, along with every
    // missing key on its path.
    if (!o.valueName && !o.type && !o.data) {
        registry::UniqueKey h;
        LONG r = RegCreateKeyExA(key.root, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_WRITE, nullptr, h.put(), nullptr);
        if (r != ERROR_SUCCESS) return FailStore(r, key.root, StoreAccess::Write);
        std::fputs(kDone, stdout);
        return 0;
    }
    DWORD type = REG_SZ;
    if (o.type) {
        bool known = false;
        // Type names compare without regard to case, so reg_dword is accepted.
        for (const auto& t : kTypes) {
            if (text::AsciiIEquals(*o.type, t.name)) {
                type = t.type;
                known = true;
            }
        }
        if (!known)
            return Usage("unknown type '" + *o.type +
                         "' for /t (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, "
                         "REG_BINARY, REG_NONE)");
    }
    std::string bytes;
    // Bad data is a usage error, exit 2, and it is caught before the store is opened.
    if (auto e = EncodeData(type, o.data, bytes)) return Usage(*e);
    std::string name = o.valueName.value_or("");

    registry::UniqueKey k;
    // The lookup only decides whether to ask before overwriting. A missing key or value is not an
    // error here.
    LONG r = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_READ, k.put());
    if (r == ERROR_SUCCESS) {
        r = RegQueryValueExA(k.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
        // With /f an existing value is overwritten without a question.
        if (r == ERROR_SUCCESS && !o.force) {
            std::string shown = name.empty() ? "(Default)" : name;
            if (!Confirm(
                    "Value " + shown + " exists, overwrite",
                    "the value " + shown + " of " + key.Full() + " exists; use /f to overwrite it"))
                return 1;
        } else if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
            return FailStore(r, key.root, StoreAccess::Read);
        }
    } else if (r != ERROR_FILE_NOT_FOUND) {
        return FailStore(r, key.root, StoreAccess::Read);
    }
    std::string failed;
    // failed receives the hive file that the error concerns, for the message.
    r = registry::Apply({{Change::Kind::SetValue, key.root, key.path, name, type, bytes}}, &failed);
    if (r != ERROR_SUCCESS) return Fail(StoreError(r, failed, StoreAccess::Write));
    std::fputs(kDone, stdout);
    return 0;
}

void PrintValue(const ValueData& v) {
    // Three columns separated by four spaces: name, type and data.
    std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(),
                TypeText(v.type).c_str(), ShowData(v.type, v.bytes).c_str());
}

int Query(const Args& args) {
    Options o;
    KeyName key;
    if (auto e = ParseOptions(args, "v ve s", o)) return Usage(*e);
    if (auto e = KeyArgument(o, 1, key)) return Usage(*e);
    bool found = false;
    LONG r = Walk(key, o.recurse,
                  [&](const KeyName& at, const std::vector<ValueData>& values,
                      const std::vector<std::string>& subkeys) {
                      // With /v or /ve, only keys holding a value of that name are printed. /ve
                      // matches only the unnamed value, because only an empty name equals "".
                      if (o.valueName) {
                          for (const auto& v : values) {
                              if (!text::AsciiIEquals(v.name, *o.valueName)) continue;
                              std::printf("\n%s\n", at.Full().c_str());
                              PrintValue(v);
                              found = true;
                          }
                          return;
                      }
                      // Without a value name, every visited key counts as found, even one with no
                      // values.
                      found = true;
                      std::printf("\n%s\n", at.Full().c_str());
                      for (const auto& v : values) PrintValue(v);
                      // Subkeys are listed by full path only without /s; with /s each subkey
                      // appears as its own section instead.
                      if (!o.recurse) {
                          if (!subkeys.empty()) std::printf("\n");
                          for (const auto& s : subkeys)
                              std::printf("%s\\%s\n", at.Full().c_str(), s.c_str());
                      }
                  });
    if (r != ERROR_SUCCESS) return FailStore(r, key.root, StoreAccess::Read);
    // This is reached when /v or /ve matched no value anywhere in the walk.
    if (!found) {
        std::fputs(kNotFound, stderr);
        return 1;
    }
    std::printf("\n");
    return 0;
}

int Delete(const Args& args) {
    Options o;
    KeyName key;
    if (auto e = ParseOptions(args, "v ve va f", o)) return Usage(*e);
    if (auto e = KeyArgument(o, 1, key)) return Usage(*e);
    // Neither /v, /ve nor /va means the whole key is deleted, with everything below it.
    bool wholeKey = !o.valueName && !o.allValues;
    if (wholeKey && key.path.empty()) return Usage("a hive's root key can't be deleted");

    registry::UniqueKey k;
    LONG r = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_READ, k.put());
    // Opening the key first reports a missing key as not found before any question is asked.
    if (r != ERROR_SUCCESS) return FailStore(r, key.root, StoreAccess::Read);
    std::vector<Change> changes;
    std::string what;
    if (wholeKey) {
        changes.push_back({Change::Kind::DeleteTree, key.root, key.path, "", 0, ""});
        what = "the registry key " + key.Full();
    } else if (o.allValues) {
        std::vector<ValueData> values;
        if ((r = ListValues(k.get(), values)) != ERROR_SUCCESS)
            return FailStore(r, key.root, StoreAccess::Read);
        for (const auto& v : values)
            changes.push_back({Change::Kind::DeleteValue, key.root, key.path, v.name, 0, ""});
        what = "all values of " + key.Full();
    } else {
        // A missing value is reported as not found here, before the user is asked.
        r = RegQueryValueExA(k.get(), o.valueName->c_str(), nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) return FailStore(r, key.root, StoreAccess::Read);
        changes.push_back({Change::Kind::DeleteValue, key.root, key.path, *o.valueName, 0, ""});
        what = "the registry value " + (o.valueName->empty() ? "(Default)" : *o.valueName);
    }
    // The question comes only after every check has passed, so nothing is asked about a key or
    // value that does not exist.
    if (!o.force && !Confirm("Delete " + what, "deleting " + what + " needs /f to confirm"))
        return 1;
    std::string failed;
    r = registry::Apply(changes, &failed);
    if (r != ERROR_SUCCESS) return Fail(StoreError(r, failed, StoreAccess::Write));
    std::fputs(kDone, stdout);
    return 0;
}

// ---- .reg files ----

int Export(const Args& args) {
    Options o;
    KeyName key;
    if (auto e = ParseOptions(args, "y", o)) return Usage(*e);
    if (auto e = KeyArgument(o, 2, key)) return Usage(*e);
    // KeyArgument has already refused more than two arguments; this refuses fewer.
    if (o.positional.size() < 2) return Usage("a FILE to export to is needed");
    const std::string& file = o.positional[1];
    std::error_code ec;
    // When the existence check itself fails, the file counts as absent.
    if (std::filesystem::exists(file, ec) && !o.overwriteFile)
        return Fail("the file " + file + " exists; use /y to overwrite it");

    RegFileWriter writer;
    // Export always walks the whole tree. The subkey lists go unused because the walk visits each
    // subkey itself.
    LONG r = Walk(key, true,
                  [&](const KeyName& at, const std::vector<ValueData>& values,
                      const std::vector<std::string>&) { writer.AddKey(at, values); });
    if (r != ERROR_SUCCESS) return FailStore(r, key.root, StoreAccess::Read);
    // This is checked before any file is touched, so nothing partial is written.
    if (!writer.Unwritable().empty())
        return Fail("the name of the " + writer.Unwritable() +
                    " has a line break, which a .reg file can't hold; nothing was written");

    // Written beside the target and renamed over it, so a failed export leaves no half file.
    std::string temp = file + ".tmp";
    {
        // trunc discards any .tmp left behind by an earlier export.
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f << writer.Text();
        // A failed write leaves the stream failed, and flush then reports it; the temporary file
        // is removed.
        if (!f.flush()) {
            std::filesystem::remove(temp, ec);
            return Fail("can't write the file " + file);
        }
    }
    // The rename replaces an existing target, which only /y allowed to get this far.
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return Fail("can't write the file " + file + ": " + ec.message());
    }
    std::fputs(kDone, stdout);
    return 0;
}

int Import(const Args& args) {
    Options o;
    // import takes no switches, so any known switch here is refused.
    if (auto e = ParseOptions(args, "", o)) return Usage(*e);
    if (o.positional.size() != 1) return Usage("give one FILE to import");
    const std::string& file = o.positional[0];
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail("can't read the file " + file);
    std::ostringstream content;
    content << in.rdbuf();
    std::vector<Change> changes;
    // Parsing comes before Apply, so a file with an error changes nothing.
    if (auto e = ParseRegFile(file, content.str(), changes)) return Fail(*e);
    std::string failed;
    LONG r = registry::Apply(changes, &failed);
    if (r != ERROR_SUCCESS) return Fail(StoreError(r, failed, StoreAccess::Write));
    std::fputs(kDone, stdout);
    return 0;
}

}  // namespace

int RunReg(const Args& args) {
    // A missing operation is a usage error, exit 2.
    if (args.empty()) return Usage("an operation is needed: add, query, delete, export or import");
    std::string op = text::AsciiLowerCopy(args[0]);
    // The operation is lowercased, so ADD, Query and --HELP are all recognised.
    if (op == "--help" || op == "-h" || op == "/?") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    Args rest(args.begin() + 1, args.end());
    // After the operation, only --help and /? are looked for, and they win over any other
    // argument. A later -h is left to ParseOptions as a positional argument.
    for (const auto& a : rest) {
        if (a == "--help" || a == "/?") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    // rest holds the arguments without the operation name, and each handler parses it with its own
    // allowed switches.
    if (op == "add") return Add(rest);
    if (op == "query") return Query(rest);
    if (op == "delete") return Delete(rest);
    if (op == "export") return Export(rest);
    if (op == "import") return Import(rest);
    return Usage("unknown operation '" + args[0] + "' (add, query, delete, export or import)");
}

}  // namespace tgm::host
