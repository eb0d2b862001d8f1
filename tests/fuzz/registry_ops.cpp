// The registry store driven by a fuzzed sequence of create, set, query, delete and enumerate
// calls with fuzzed names, types and data, every answer checked against a plain in-memory model
// of keys and values (names compared without ASCII case).

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"
#include "testing/temp_dir.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tgm;

namespace {

// Each input begins by deleting this key's tree and creating it again, so no key or value from an
// earlier input is left in the store.
constexpr char kRoot[] = "Fuzz";  // every key of a run lies below HKEY_CURRENT_USER\Fuzz

// One value of the model: the type exactly as handed to RegSetValueExA, with no range check, and
// the raw bytes, compared byte for byte on query and enumeration.
struct Value {
    DWORD type = 0;
    std::string data;
};
// A model key holds only its values. Its subkeys are the longer paths in the Model map, which
// Subkeys finds by prefix.
struct Key {
    std::map<std::string, Value> values;  // by lower-cased name
};
// Keys by lower-cased path below the root; "" is the root itself.
using Model = std::map<std::string, Key>;

// A key path as generated, and the names the store must read from it: one trailing "\" is
// dropped, and an empty name anywhere else makes the path malformed.
struct Path {
    // Generated names in order. MakePath may put in an empty name or a 256-character one to draw
    // the store's refusals.
    std::vector<std::string> names;
    // MakePath sets this only when names is non-empty, so a path to the run's root never ends in a
    // backslash.
    bool trailingBackslash = false;
    // The path handed to the store below HKEY_CURRENT_USER. For example, names {"a","b"} with the
    // flag set give "Fuzz\a\b\".
    std::string Full() const {
        std::string s = kRoot;
        for (const auto& n : names) s += "\\" + n;
        return trailingBackslash ? s + "\\" : s;
    }
    // Splits Full on every backslash after dropping one trailing backslash. For example, names
    // {"a",""} with the flag set give Full "Fuzz\a\\", which reads back as {"a",""}; the empty
    // last name makes the path malformed.
    std::vector<std::string> Read() const {
        std::vector<std::string> read;
        std::string full = Full();
        // Only one backslash is dropped, so a second one before it still yields an empty last
        // name.
        if (full.back() == '\\') full.pop_back();
        std::size_t start = 0;
        for (;;) {
            const auto slash = full.find('\\', start);
            // When slash is npos, slash - start wraps to a huge count, and substr takes the rest
            // of the string.
            read.push_back(full.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // The first piece is always kRoot, which holds no backslash.
        read.erase(read.begin());  // the run's root
        return read;
    }
    // True only for a path of depth 0: that is the run's root itself, because the trailing flag
    // needs at least one name.
    bool Empty() const { return Read().empty(); }
    // The store's answer to a malformed path, the first fault in path order winning; a long
    // name only counts when the path is to be created.
    LONG Fault(bool creating) const {
        // Names are checked in path order. So {"", 256 'k's} gives ERROR_BAD_PATHNAME even when
        // creating.
        for (const auto& n : Read()) {
            if (n.empty()) return ERROR_BAD_PATHNAME;
            // A name of 255 characters passes; MakePath's 256-'k' name is one over the limit.
            if (creating && n.size() > 255) return ERROR_INVALID_PARAMETER;
        }
        return ERROR_SUCCESS;
    }
    // The model's key for this path: each name lower-cased in ASCII and joined with a backslash.
    // For example, {"A","b"} gives "a\b", and the root gives "".
    std::string Lower() const {
        std::string s;
        for (const auto& n : Read()) s += (s.empty() ? "" : "\\") + text::AsciiLowerCopy(n);
        return s;
    }
};

// Names from a few letters in both cases, so that case-blind names collide often.
std::string Name(FuzzedDataProvider& in, bool value) {
    // The two multibyte pieces are not ASCII, so AsciiLowerCopy keeps them apart, and the model
    // expects the store to treat them as different names.
    static const char* const kPieces[] = {"a", "A", "b", "B", ".", " ", "\xc3\xa9", "\xc3\x89"};
    std::string name;
    // Zero to three pieces, so a name can be empty. An empty value name is kept, while MakePath
    // turns an empty key name into "n".
    const int length = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < length; ++i) {
        // Piece 8, a backslash, is drawn only for value names. Key names never get one, because in
        // a key it would split the path.
        const int piece = in.ConsumeIntegralInRange(0, value ? 8 : 7);
        name += piece == 8 ? "\\" : kPieces[piece];
    }
    return name;
}

// Depth 0 to 3. Each name is empty with odds of 1 in 16, 256 'k's with odds of 1 in 16, and
// otherwise a fuzzed name. Only kind 0 yields an empty name.
Path MakePath(FuzzedDataProvider& in) {
    Path path;
    const int depth = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < depth; ++i) {
        const int kind = in.ConsumeIntegralInRange(0, 15);
        if (kind == 0)
            path.names.push_back("");
        else if (kind == 1)
            path.names.push_back(std::string(256, 'k'));
        else {
            std::string name = Name(in, false);
            path.names.push_back(name.empty() ? "n" : name);
        }
    }
    // The && stops evaluation early, so no byte is used for the flag when there are no names.
    path.trailingBackslash = !path.names.empty() && in.ConsumeBool();
    return path;
}

// An open key, closed when it goes; the close itself must succeed.
struct OpenKey {
    // The handle is released from the wrapper and closed here, so that the close's own result can
    // be checked. A key that never opened stays empty and is skipped.
    registry::UniqueKey key;
    ~OpenKey() {
        if (key) FUZZ_CHECK(RegCloseKey(key.release()) == ERROR_SUCCESS, "close");
    }
};

// The store is called before the model is consulted. A malformed path is only checked against its
// expected error and leaves the model as it was. On success, every prefix is added to the model,
// since creating a\b also creates a.
void Create(const Path& path, Model& model) {
    OpenKey k;
    DWORD disposition = 0;
    const LONG r =
        RegCreateKeyExA(HKEY_CURRENT_USER, path.Full().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, k.key.put(), &disposition);
    if (const LONG fault = path.Fault(true)) return FUZZ_CHECK(r == fault, "malformed path");
    FUZZ_CHECK(r == ERROR_SUCCESS, "create");
    // Judged before the model is updated. REG_OPENED_EXISTING_KEY is expected only if the whole
    // lower-cased path was already present, so creating "A" after "a" must report an existing key.
    const bool existed = model.count(path.Lower()) != 0;
    FUZZ_CHECK(disposition == (existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY),
               "disposition");
    std::string prefix;
    for (const auto& n : path.Read()) {
        prefix += (prefix.empty() ? "" : "\\") + text::AsciiLowerCopy(n);
        // operator[] adds an empty Key for a missing prefix and leaves an existing one, with its
        // values, as it was.
        model[prefix];
    }
}

void SetValue(const Path& path, const std::string& name, DWORD type, const std::string& data,
              Model& model) {
    // Create checks the key and does its model bookkeeping. A path Create refused has no key to
    // set a value on.
    Create(path, model);
    if (path.Fault(true)) return;
    OpenKey k;
    FUZZ_CHECK(RegOpenKeyExA(HKEY_CURRENT_USER, path.Full().c_str(), 0, KEY_READ | KEY_WRITE,
                             k.key.put()) == ERROR_SUCCESS,
               "open a created key");
    FUZZ_CHECK(RegSetValueExA(k.key.get(), name.c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size())) == ERROR_SUCCESS,
               "set");
    // The value is stored under its lower-cased name, so setting "A" after "a" replaces the
    // model's value, whatever its type.
    model[path.Lower()].values[text::AsciiLowerCopy(name)] = {type, data};
}

// Opens the key for reading; false when the model says it can't be opened (after checking why).
bool OpenExisting(const Path& path, const Model& model, REGSAM access, OpenKey& k) {
    // The store is always asked first, so every branch below checks its answer. A long name is no
    // fault here, because Fault(false) ignores length.
    const LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, path.Full().c_str(), 0, access, k.key.put());
    if (const LONG fault = path.Fault(false)) {
        FUZZ_CHECK(r == fault, "a malformed path is refused");
        return false;
    }
    // A key missing from the model includes one that DeleteKey removed earlier.
    if (!model.count(path.Lower())) {
        FUZZ_CHECK(r == ERROR_FILE_NOT_FOUND, "a missing key is not found");
        return false;
    }
    FUZZ_CHECK(r == ERROR_SUCCESS, "open an existing key");
    return true;
}

// Asks twice: first with no buffer, for the type and size; then with bufferSize bytes. Values are
// at most 64 bytes and bufferSize is at most 70, so buffers that are too small and buffers that
// fit both occur.
void Query(const Path& path, const std::string& name, DWORD bufferSize, const Model& model) {
    OpenKey k;
    if (!OpenExisting(path, model, KEY_READ, k)) return;
    const auto& values = model.at(path.Lower()).values;
    const auto it = values.find(text::AsciiLowerCopy(name));
    DWORD type = 0xDEAD, size = 0;
    // A null data pointer with size 0 asks only for the type and the length.
    const LONG r = RegQueryValueExA(k.key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (it == values.end()) return FUZZ_CHECK(r == ERROR_FILE_NOT_FOUND, "missing value");
    FUZZ_CHECK(r == ERROR_SUCCESS && type == it->second.type, "type of a value");
    FUZZ_CHECK(size == it->second.data.size(), "size of a value");
    // The extra byte at index bufferSize is a guard set to 0xA5. The store is told only
    // bufferSize, so the guard must keep its value.
    std::vector<BYTE> buffer(bufferSize + 1, 0xA5);
    DWORD given = bufferSize;
    const LONG q =
        RegQueryValueExA(k.key.get(), name.c_str(), nullptr, nullptr, buffer.data(), &given);
    FUZZ_CHECK(buffer[bufferSize] == 0xA5, "nothing written past the buffer");
    // For example, a 10-byte value read with bufferSize 4 must give ERROR_MORE_DATA and set given
    // to 10.
    if (bufferSize < size) return FUZZ_CHECK(q == ERROR_MORE_DATA && given == size, "more data");
    FUZZ_CHECK(q == ERROR_SUCCESS && given == size, "read a value");
    FUZZ_CHECK(std::string(buffer.begin(), buffer.begin() + size) == it->second.data,
               "the exact bytes");
}

// erase returns 1 or 0, and that picks the expected answer: success if the model held the
// case-blind name, otherwise not found.
void DeleteValue(const Path& path, const std::string& name, Model& model) {
    OpenKey k;
    if (!OpenExisting(path, model, KEY_READ | KEY_WRITE, k)) return;
    auto& values = model.at(path.Lower()).values;
    const LONG r = RegDeleteValueA(k.key.get(), name.c_str());
    FUZZ_CHECK(
        r == (values.erase(text::AsciiLowerCopy(name)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND),
        "delete a value");
}

// Direct children only: paths that start with the prefix and have no further backslash after it.
// For lower "a", the paths "a\b" and "a\c\d" give only "b". Because the map is sorted, the names
// come out in ascending order.
std::vector<std::string> Subkeys(const Model& model, const std::string& lower) {
    std::vector<std::string> names;
    const std::string prefix = lower.empty() ? "" : lower + "\\";
    for (const auto& [p, key] : model)
        if (!p.empty() && p != lower && p.rfind(prefix, 0) == 0 &&
            p.find('\\', prefix.size()) == std::string::npos)
            names.push_back(p.substr(prefix.size()));
    return names;
}

// A delete without recursion. The root stays, malformed or missing paths get their errors, and a
// key with any subkey must be refused. Otherwise the key and its values leave the model.
void DeleteKey(const Path& path, Model& model) {
    if (path.Empty()) return;  // the run's root stays
    const LONG r = RegDeleteKeyA(HKEY_CURRENT_USER, path.Full().c_str());
    if (const LONG fault = path.Fault(false)) return FUZZ_CHECK(r == fault, "malformed path");
    const std::string lower = path.Lower();
    if (!model.count(lower)) return FUZZ_CHECK(r == ERROR_FILE_NOT_FOUND, "missing key");
    if (!Subkeys(model, lower).empty())
        return FUZZ_CHECK(r == ERROR_ACCESS_DENIED, "a key with subkeys stays");
    FUZZ_CHECK(r == ERROR_SUCCESS, "delete a key");
    model.erase(lower);
}

// Walks the values by index, expecting the model's map order, which is ascending by lower-cased
// name. Then it walks the subkeys the same way, and finally compares the counts from
// RegQueryInfoKeyA.
void Enumerate(const Path& path, const Model& model) {
    OpenKey k;
    if (!OpenExisting(path, model, KEY_READ, k)) return;
    const std::string lower = path.Lower();
    const auto& values = model.at(lower).values;
    auto it = values.begin();
    for (DWORD i = 0;; ++i) {
        char name[1024];
        BYTE data[1024];
        // The lengths are reset on each pass because the call overwrites them with what it
        // returned. 1024 bytes is more than any generated name or value.
        DWORD nameLength = sizeof name, type = 0, size = sizeof data;
        const LONG r =
            RegEnumValueA(k.key.get(), i, name, &nameLength, nullptr, &type, data, &size);
        // The store is called before this test, so it is also asked for the index one past the
        // last value.
        if (it == values.end()) {
            FUZZ_CHECK(r == ERROR_NO_MORE_ITEMS, "no more values than the model");
            break;
        }
        FUZZ_CHECK(r == ERROR_SUCCESS, "enumerate a value");
        FUZZ_CHECK(text::AsciiLowerCopy(std::string(name, nameLength)) == it->first,
                   "values in ascending case-blind order");
        FUZZ_CHECK(type == it->second.type &&
                       std::string(reinterpret_cast<char*>(data), size) == it->second.data,
                   "enumerated value");
        ++it;
    }
    const std::vector<std::string> subkeys = Subkeys(model, lower);
    // The <= makes one extra call, past the end, which must answer ERROR_NO_MORE_ITEMS.
    for (DWORD i = 0; i <= subkeys.size(); ++i) {
        char name[1024];
        DWORD nameLength = sizeof name;
        const LONG r =
            RegEnumKeyExA(k.key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (i == subkeys.size()) {
            FUZZ_CHECK(r == ERROR_NO_MORE_ITEMS, "no more subkeys than the model");
            break;
        }
        FUZZ_CHECK(r == ERROR_SUCCESS, "enumerate a subkey");
        FUZZ_CHECK(text::AsciiLowerCopy(std::string(name, nameLength)) == subkeys[i],
                   "subkeys in ascending case-blind order");
    }
    DWORD subKeyCount = 0, valueCount = 0;
    FUZZ_CHECK(
        RegQueryInfoKeyA(k.key.get(), nullptr, nullptr, nullptr, &subKeyCount, nullptr, nullptr,
                         &valueCount, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS,
        "key information");
    FUZZ_CHECK(subKeyCount == subkeys.size() && valueCount == values.size(), "counts");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Hive files on a memory file system when there is one: every write is synced.
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    // Static, so one registry folder serves every input. It is created after TMPDIR is set, so it
    // lands in the chosen place.
    static test::ScopedRegistryDir registry;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FUZZ_CHECK(registry::Apply(
                   {{registry::Change::Kind::DeleteTree, HKEY_CURRENT_USER, kRoot, "", 0, ""},
                    {registry::Change::Kind::CreateKey, HKEY_CURRENT_USER, kRoot, "", 0, ""}}) ==
                   ERROR_SUCCESS,
               "a fresh root");
    Model model;
    // The root is in the model from the start, matching the CreateKey above.
    model[""];
    FuzzedDataProvider in(data, size);
    // At most 64 operations per input, and the loop stops early once the provider has no bytes
    // left.
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 5);
        // The path is drawn before the operation's other inputs, so every case reads its bytes in
        // the same order.
        const Path path = MakePath(in);
        switch (op) {
            case 0:
                Create(path, model);
                break;
            case 1: {
                const std::string name = Name(in, true);
                // Half the time a small type number, otherwise any DWORD, so unusual types reach
                // the store too.
                const DWORD type = in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 11)
                                                    : in.ConsumeIntegral<DWORD>();
                SetValue(path, name, type, in.ConsumeRandomLengthString(64), model);
                break;
            }
            case 2: {
                const std::string name = Name(in, true);
                // The range 0 to 70 straddles the 64-byte limit of the strings SetValue stores.
                Query(path, name, in.ConsumeIntegralInRange<DWORD>(0, 70), model);
                break;
            }
            case 3:
                DeleteValue(path, Name(in, true), model);
                break;
            case 4:
                DeleteKey(path, model);
                break;
            case 5:
                Enumerate(path, model);
                break;
        }
    }
    return 0;
}
