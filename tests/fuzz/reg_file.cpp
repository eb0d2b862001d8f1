// The .reg parser on any bytes, and the round trip of what it reads: every value it would set,
// written out by the exporter and read again, comes back with the same key, name, type and bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/reg_file.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tgm;
using tgm::registry::Change;

namespace {

// The key of a change as the exporter names it.
host::KeyName KeyOf(const Change& change) {
    host::KeyName key;
    for (const char* hive : {"HKLM", "HKCU", "HKU", "HKCR"}) {
        host::KeyName candidate;
        if (host::ParseKey(hive, candidate) || candidate.root != change.root) continue;
        std::string text = hive;
        if (!change.keyPath.empty()) text += "\\" + change.keyPath;
        FUZZ_CHECK(!host::ParseKey(text, key), "a parsed key names itself again");
        return key;
    }
    FUZZ_CHECK(false, "a change under a hive the parser does not know");
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Change> changes;
    const std::string content(reinterpret_cast<const char*>(data), size);
    if (auto error = host::ParseRegFile("fuzz.reg", content, changes)) {
        FUZZ_CHECK(error->rfind("fuzz.reg line ", 0) == 0, "an error names its line");
        return 0;
    }

    std::vector<Change> values;
    host::RegFileWriter writer;
    for (const Change& change : changes) {
        if (change.kind != Change::Kind::SetValue) continue;
        writer.AddKey(KeyOf(change), {{change.valueName, change.type, change.data}});
        values.push_back(change);
    }
    if (!writer.Unwritable().empty()) return 0;  // a line break in a name: export refuses it

    std::vector<Change> reread;
    const auto error = host::ParseRegFile("export.reg", writer.Text(), reread);
    FUZZ_CHECK(!error, error->c_str());
    std::size_t next = 0;
    for (const Change& change : reread) {
        if (change.kind != Change::Kind::SetValue) continue;
        FUZZ_CHECK(next < values.size(), "no more values than were written");
        const Change& want = values[next++];
        FUZZ_CHECK(change.root == want.root && change.keyPath == want.keyPath, "same key");
        FUZZ_CHECK(change.valueName == want.valueName, "same value name");
        FUZZ_CHECK(change.type == want.type, "same type");
        FUZZ_CHECK(change.data == want.data, "same bytes");
    }
    FUZZ_CHECK(next == values.size(), "every value read back");
    return 0;
}
