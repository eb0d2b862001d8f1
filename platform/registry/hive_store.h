#pragma once
// Private to platform/registry: one hive file seen through the calling thread's own SQLite
// connection. Connections and their prepared statements are cached per thread and per file, so
// no connection is ever shared between threads.
//
// Layout of a hive file:
//   keys(id, parent, name, lname, lpath, class, mtime)  lname/lpath are ASCII-lower-cased; the
//        root key is id 1 with an empty path. Ids are never reused, so a handle to a deleted
//        key can't reach a later key of the same path.
//   vals(key, lname, name, type, data)                  one row per value, data as given.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/win_types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tgm::registry::store {

constexpr std::int64_t kRootId = 1;

enum class Hive { LocalMachine, CurrentUser, Users };

// The file of a hive as TGM_REGISTRY_DIR (or the default folders) names it now.
std::string HiveFile(Hive hive);

class Statement;

using WalStamp = std::array<std::uint32_t, 12>;

// The calling thread's connection to one hive file. Obtained through Session; never kept
// beyond one registry call.
class Connection {
  public:
    explicit Connection(std::string file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& file() const { return file_; }

    // Makes the connection usable for reading. ERROR_SUCCESS with present() false when the file
    // does not exist or holds no hive yet (reads then find nothing); ERROR_BADDB for a damaged
    // or foreign file.
    LONG PrepareRead();
    bool present() const { return schemaReady_; }

    // Makes the connection usable for writing, creating the file and its schema when missing.
    // ERROR_ACCESS_DENIED when the file or its folder does not permit writing.
    LONG PrepareWrite();

    // Write transactions: BEGIN IMMEDIATE (waits for other writers), COMMIT, ROLLBACK.
    LONG Begin();
    LONG Commit();
    void Rollback();

    // Statements, created on first use and kept for the life of the connection.
    Statement Get(int which);
    sqlite3* db() const { return db_; }

    // Translates an SQLite result into a system error code.
    LONG Error(int sqliteCode) const;

    // Ids of keys this thread has found by path. Ids are never reused and paths never change,
    // so an entry only goes wrong when its key is deleted: deletions in this process clear
    // every cache (ForgetKeyIds); handles opened from an entry confirm it on first use, which
    // covers deletions by other processes.
    bool CachedKeyId(const std::string& lpath, std::int64_t& id);
    void RememberKeyId(const std::string& lpath, std::int64_t id);
    void DropKeyId(const std::string& lpath);

    // The header of the hive's write-ahead-log index, which every commit by any process
    // rewrites: two equal stamps taken at different times mean nothing was committed in
    // between. False when the hive offers none (not in WAL mode, opened as a snapshot).
    bool ReadWalStamp(WalStamp& stamp);
    // Opened as a snapshot of a file that nobody may change while it is read.
    bool immutable() const { return immutable_; }

    // Where the last enumeration on this connection stopped: asking for the next index
    // continues after that name instead of counting again from the first (which made walking a
    // large key quadratic). Good only while the hive's stamp is unchanged.
    struct EnumCursor {
        int stmt = -1;
        std::int64_t id = 0;
        std::uint32_t index = 0;
        std::string lname;
        WalStamp stamp{};
    };
    EnumCursor& cursor() { return cursor_; }

  private:
    LONG Open(bool forWrite);
    LONG Validate(bool& empty);
    LONG InitSchema();
    LONG OpenSchema();
    LONG CreateFile();
    void Close();

    std::string file_;
    sqlite3* db_ = nullptr;
    bool writableOpen_ = false;
    bool schemaReady_ = false;
    sqlite3_stmt* stmts_[32] = {};
    bool walMode_ = false;
    bool immutable_ = false;
    EnumCursor cursor_;
    const volatile std::uint32_t* walIndex_ = nullptr;
    std::unordered_map<std::string, std::int64_t> keyIds_;
    unsigned keyIdsGeneration_ = 0;
};

// Called after a key was deleted in this process.
void ForgetKeyIds();
// Changes with every ForgetKeyIds.
unsigned KeyIdsGeneration();

// Indexes of the cached statements.
enum Stmt : int {
    kFindKeyByPath,    // lpath -> id
    kKeyExists,        // id -> 1
    kFindChild,        // parent, lname -> id
    kInsertKey,        // parent, name, lname, lpath, mtime
    kTouchKey,         // mtime, id
    kGetValue,         // key, lname -> type, data
    kSetValue,         // key, lname, name, type, data
    kDeleteValue,      // key, lname
    kEnumKey,          // parent, offset -> name, class, mtime, lname
    kEnumValue,        // key, offset -> name, type, data, lname
    kEnumKeyAfter,     // parent, lname -> the next subkey's name, class, mtime, lname
    kEnumValueAfter,   // key, lname -> the next value's name, type, data, lname
    kKeyInfo,          // id -> class, mtime
    kSubkeyInfo,       // parent -> count, max name length
    kValueInfo,        // key -> count, max name length, max data length
    kHasChildren,      // parent -> 1
    kDeleteKey,        // id
    kDeleteKeyValues,  // key
    kSubtreeIds,       // lpath, lpath prefix -> ids (the key and every key below it)
    kKeyWithValues,    // lpath -> id, then lname, type, data of each value (NULLs if none)
    kBegin,
    kCommit,
    kRollback,
    kStmtCount
};

// A cached statement, reset and cleared when the object goes.
class Statement {
  public:
    explicit Statement(sqlite3_stmt* s) : s_(s) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }

    bool ok() const { return s_ != nullptr; }
    Statement& Bind(int i, std::int64_t v);
    Statement& Bind(int i, std::string_view text);
    Statement& BindBlob(int i, const void* data, std::size_t size);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    std::int64_t Int(int col) const;
    std::string_view Text(int col) const;
    std::string_view Blob(int col) const;

  private:
    sqlite3_stmt* s_;
};

// Runs f(connection) for the calling thread's connection to file, retrying it while another
// process holds the hive locked, so that "database is locked" never reaches a caller. f returns
// a system error code; ERROR_LOCK_RETRY asks for another attempt.
constexpr LONG ERROR_LOCK_RETRY = -1;
Connection& ThreadConnection(const std::string& file);

template <typename F>
LONG WithRetry(const std::string& file, F&& f) {
    LONG r = ERROR_LOCK_RETRY;
    for (int attempt = 0; attempt < 10 && r == ERROR_LOCK_RETRY; ++attempt)
        r = f(ThreadConnection(file));
    return r == ERROR_LOCK_RETRY ? ERROR_CANTWRITE : r;
}

// Now as a FILETIME count (100 ns since 1601-01-01 UTC).
std::int64_t FileTimeNow();

// Whether the file (or, when it does not exist, its folder) may be written by this process.
// Permission bits are honoured even for the superuser: a hive made read-only stays read-only.
bool PermitsWrite(const std::string& file);

}  // namespace tgm::registry::store
