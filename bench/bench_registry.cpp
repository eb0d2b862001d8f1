// Registry store against raw SQLite on the same hive file, in the same run.
//   registry-read   open a key by a four-name path and read one REG_SZ value, on a hive of
//                   100,000 keys, 5,000 of them read again and again; base: one prepared
//                   statement doing the same lookup
//   registry-read-cold  the same, each key read once (no help from the key id cache)
//   registry-write  create a missing four-name key path, then set a value, each durable;
//                   base: the same rows written by prepared statements, one transaction each
// Rounds of ours and base alternate so that both see the same machine load; the figure is the
// median round.

#include <sqlite3.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"

using namespace tgm;

namespace {

using bench::Median;
using bench::SecondsOf;

constexpr int kKeys = 100000;

// Builds the four-name path for key i from its thousands and hundreds: i=12345 gives
// Bench\Group012\Set3\Key012345, so up to 1000 keys share a group and 100 share a set, while each
// leaf name is unique.
std::string ReadPath(int i) {
    return text::Format("Bench\\Group%03d\\Set%d\\Key%06d", i / 1000, (i / 100) % 10, i);
}

// Any failed step ends the run with status 1, so no figure is reported from a run that hit an
// error; code is a registry status, errno, or 0 when what already carries SQLite's message.
[[noreturn]] void Die(const char* what, long code) {
    std::fprintf(stderr, "bench_registry: %s failed (%ld)\n", what, code);
    std::exit(1);
}

// Compiles a statement once so the rounds reuse it; a failure stops the run with SQLite's error
// text.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db), 0);
    return s;
}

// Writes every key with its InstallPath value in one registry::Apply batch, before anything is
// timed.
void Populate() {
    std::vector<registry::Change> changes;
    changes.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        std::string data = text::Format("C:\\Games\\Game%06d\\game.exe", i);
        // The terminating NUL is stored as part of the data, so sizes read back by both sides
        // count it.
        data += '\0';
        changes.push_back({registry::Change::Kind::SetValue, HKEY_LOCAL_MACHINE, ReadPath(i),
                           "InstallPath", REG_SZ, data});
    }
    LONG r = registry::Apply(changes);
    if (r != ERROR_SUCCESS) Die("populating the hive", r);
}

// Each round looks up `perRound` keys spread over the hive: the same keys every round when
// `repeat` (a reader's steady state: the thread's key id cache knows them), or keys not looked
// up before (every open goes to the hive).
void BenchRead(sqlite3* db, const char* name, int perRound, bool repeat) {
    constexpr int kRounds = 7;
    // The base finds the value by the key's lowered full path and lowered value name in one join.
    sqlite3_stmt* lookup = Prepare(db,
                                   "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key = k.id "
                                   "WHERE k.lpath = ?1 AND v.lname = ?2");
    // Holds one value for either side; ours passes its size as capacity, and the base refuses a
    // larger blob before copying.
    char buf[260];
    // Sums the byte counts read; a zero total after all rounds means nothing was read, which ends
    // the run.
    long checksum = 0;
    // Kept across calls of keysFor, so each new batch continues the sequence rather than
    // restarting it.
    int next = 0;
    auto keysFor = [&](std::vector<std::string>& paths, std::vector<std::string>& lowered) {
        paths.clear();
        lowered.clear();
        for (int j = 0; j < perRound; ++j, ++next) {
            // Stride 7919 shares no factor with 100,000, so indices repeat only after 100,000
            // steps; the cold run's 8 batches of 10,000 are all distinct keys. next=13 gives
            // 102947 % 100000 = 2947.
            int i = static_cast<int>((static_cast<long long>(next) * 7919) % kKeys);
            paths.push_back(ReadPath(i));
            // Lowering happens here, outside the timed calls, so the base is not charged for it.
            lowered.push_back(text::AsciiLowerCopy(paths.back()));
        }
    };
    std::vector<std::string> paths, lowered;
    auto ours = [&] {
        for (const auto& p : paths) {
            registry::UniqueKey k;
            LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, p.c_str(), 0, KEY_READ, k.put());
            if (r != ERROR_SUCCESS) Die("RegOpenKeyExA", r);
            // Goes in as the buffer's capacity and comes back as the bytes written.
            DWORD type = 0, size = sizeof buf;
            r = RegQueryValueExA(k.get(), "InstallPath", nullptr, &type,
                                 reinterpret_cast<BYTE*>(buf), &size);
            if (r != ERROR_SUCCESS || type != REG_SZ) Die("RegQueryValueExA", r);
            checksum += size;
        }
    };
    auto base = [&] {
        for (const auto& p : lowered) {
            // SQLITE_STATIC lets SQLite read p's bytes in place; lowered is not changed while the
            // statement runs.
            sqlite3_bind_text(lookup, 1, p.data(), static_cast<int>(p.size()), SQLITE_STATIC);
            sqlite3_bind_text(lookup, 2, "installpath", -1, SQLITE_STATIC);
            // Exactly one row is expected per key; a miss ends the run.
            if (sqlite3_step(lookup) != SQLITE_ROW) Die("raw lookup", 0);
            int size = sqlite3_column_bytes(lookup, 1);
            if (size > static_cast<int>(sizeof buf)) Die("raw lookup size", size);
            std::memcpy(buf, sqlite3_column_blob(lookup, 1), size);
            checksum += size;
            // Reset lets the same statement run for the next key.
            sqlite3_reset(lookup);
        }
    };
    // With repeat this is the only batch, so every timed round rereads these keys.
    keysFor(paths, lowered);
    ours();  // warm both: connections, statements, page cache
    base();
    std::vector<double> o, b;
    for (int round = 0; round < kRounds; ++round) {
        // Cold rounds draw a fresh batch first, outside the timed calls.
        if (!repeat) keysFor(paths, lowered);
        // Microseconds per lookup: the batch's seconds divided by perRound, times 1e6; ours then
        // base each round so both see the same load.
        o.push_back(SecondsOf(ours) / perRound * 1e6);
        b.push_back(SecondsOf(base) / perRound * 1e6);
    }
    sqlite3_finalize(lookup);
    if (checksum == 0) Die("checksum", 0);
    // Of 7 samples the median is the fourth when sorted.
    bench::Report(name, Median(o), Median(b), "us");
}

void BenchWrite(sqlite3* db) {
    constexpr int kOps = 60, kRounds = 5;
    // With FULL, each COMMIT of the base syncs, matching the durable registry writes it is
    // compared with; the result is not checked.
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* find = Prepare(db, "SELECT id FROM keys WHERE parent=?1 AND lname=?2");
    sqlite3_stmt* insert = Prepare(
        db, "INSERT INTO keys(parent,name,lname,lpath,class,mtime) VALUES(?1,?2,?3,?4,'',?5)");
    // Upsert on (key, lname): setting the same value name again replaces its type and data.
    sqlite3_stmt* setValue =
        Prepare(db,
                "INSERT INTO vals(key,lname,name,type,data) VALUES(?1,?2,?3,?4,?5) "
                "ON CONFLICT(key,lname) DO UPDATE SET type=excluded.type,data=excluded.data");
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Die(sqlite3_errmsg(db), 0);
    };
    // Continues across rounds, so every path ours creates is new; RegCreateKeyExA must report
    // REG_CREATED_NEW_KEY or the run dies.
    int serial = 0;
    // n=65 gives top\Round1\Set2\Key65 (65/60=1, 65%7=2); the leaf is always missing while its
    // parents often exist already.
    auto names = [](const char* top, int n) {
        return std::vector<std::string>{top, text::Format("Round%d", n / kOps),
                                        text::Format("Set%d", n % 7), text::Format("Key%d", n)};
    };
    auto ours = [&] {
        for (int i = 0; i < kOps; ++i, ++serial) {
            auto parts = names("Ours", serial);
            std::string path = parts[0] + "\\" + parts[1] + "\\" + parts[2] + "\\" + parts[3];
            registry::UniqueKey k;
            DWORD disposition = 0;
            LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                     KEY_READ | KEY_WRITE, nullptr, k.put(), &disposition);
            if (r != ERROR_SUCCESS || disposition != REG_CREATED_NEW_KEY) Die("RegCreateKeyExA", r);
            DWORD score = static_cast<DWORD>(i);
            r = RegSetValueExA(k.get(), "Score", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&score), sizeof score);
            if (r != ERROR_SUCCESS) Die("RegSetValueExA", r);
        }
    };
    // A counter of its own, so the base builds the same shapes under Base as ours does under Ours.
    int baseSerial = 0;
    auto base = [&] {
        for (int i = 0; i < kOps; ++i, ++baseSerial) {
            auto parts = names("Base", baseSerial);
            exec("BEGIN IMMEDIATE");
            // The walk starts from parent id 1; each name either finds its child row or inserts
            // it.
            sqlite3_int64 id = 1;
            std::string lpath;
            for (const auto& name : parts) {
                std::string lname = text::AsciiLowerCopy(name);
                // Accumulates the lowered path, e.g. base\round0\set0\key0 after the fourth name.
                lpath += (lpath.empty() ? "" : "\\") + lname;
                sqlite3_bind_int64(find, 1, id);
                sqlite3_bind_text(find, 2, lname.c_str(), -1, SQLITE_STATIC);
                if (sqlite3_step(find) == SQLITE_ROW) {
                    id = sqlite3_column_int64(find, 0);
                    sqlite3_reset(find);
                    continue;
                }
                sqlite3_reset(find);
                sqlite3_bind_int64(insert, 1, id);
                sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 3, lname.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 4, lpath.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(insert, 5, 0);
                if (sqlite3_step(insert) != SQLITE_DONE) Die(sqlite3_errmsg(db), 0);
                sqlite3_reset(insert);
                // The inserted row becomes the parent of the next name.
                id = sqlite3_last_insert_rowid(db);
            }
            // Key creation and value setting commit separately, each its own durable transaction.
            exec("COMMIT");
            exec("BEGIN IMMEDIATE");
            DWORD score = static_cast<DWORD>(i);
            sqlite3_bind_int64(setValue, 1, id);
            sqlite3_bind_text(setValue, 2, "score", -1, SQLITE_STATIC);
            sqlite3_bind_text(setValue, 3, "Score", -1, SQLITE_STATIC);
            sqlite3_bind_int64(setValue, 4, REG_DWORD);
            sqlite3_bind_blob(setValue, 5, &score, sizeof score, SQLITE_STATIC);
            if (sqlite3_step(setValue) != SQLITE_DONE) Die(sqlite3_errmsg(db), 0);
            sqlite3_reset(setValue);
            exec("COMMIT");
        }
    };
    std::vector<double> o, b;
    for (int round = 0; round < kRounds; ++round) {
        o.push_back(SecondsOf(ours) / kOps * 1e6);
        b.push_back(SecondsOf(base) / kOps * 1e6);
    }
    sqlite3_finalize(find);
    sqlite3_finalize(insert);
    sqlite3_finalize(setValue);
    bench::Report("registry-write", Median(o), Median(b), "us");
}

}  // namespace

int main(int argc, char** argv) {
    bool read = bench::Wanted(argc, argv, "registry-read");
    bool readCold = bench::Wanted(argc, argv, "registry-read-cold");
    bool write = bench::Wanted(argc, argv, "registry-write");
    // Nothing asked for: leaves before creating a directory.
    if (!read && !readCold && !write) return 0;

    // The hive lives where benchmarks keep their files; BENCH_DIR may point at the disk of
    // interest.
    const char* where = std::getenv("BENCH_DIR");
    // An unset or empty BENCH_DIR falls back to /var/tmp; mkdtemp replaces the X's in place.
    std::string pattern = std::string(where && *where ? where : "/var/tmp") + "/tgm-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) Die("mkdtemp", errno);
    // Set before Populate, so the registry calls that follow run with the fresh directory in their
    // environment.
    setenv("TGM_REGISTRY_DIR", pattern.c_str(), 1);
    Populate();

    sqlite3* db = nullptr;
    std::string file = registry::HiveFilePath(HKEY_LOCAL_MACHINE);
    // Opened without SQLITE_OPEN_CREATE, so a missing hive file fails instead of yielding an empty
    // database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        Die("opening the hive", 0);
    // The base waits up to two seconds for a lock rather than failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 2000);
    if (read) BenchRead(db, "registry-read", 5000, true);
    if (readCold) BenchRead(db, "registry-read-cold", 10000, false);
    if (write) BenchWrite(db);
    sqlite3_close(db);
    std::error_code ec;
    // With BENCH_KEEP set the hive stays for inspection; removal errors land in ec and are
    // ignored.
    if (!std::getenv("BENCH_KEEP")) std::filesystem::remove_all(pattern, ec);
    return 0;
}
