#include "platform/registry/hive_store.h"

#include "platform/base/last_error.h"
#include "platform/base/unique_fd.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tgm::registry::store {
namespace {

// "TGMH" in the file header marks a hive; anything else with tables in it is a foreign file.
constexpr int kApplicationId = 0x54474D48;
constexpr int kSchemaVersion = 1;
// How long one statement waits for another process's lock before the call retries it.
constexpr int kBusyTimeoutMs = 2000;

const char* const kSql[kStmtCount] = {
    "SELECT id FROM keys WHERE lpath=?1",
    "SELECT 1 FROM keys WHERE id=?1",
    "SELECT id FROM keys WHERE parent=?1 AND lname=?2",
    "INSERT INTO keys(parent,name,lname,lpath,class,mtime) VALUES(?1,?2,?3,?4,'',?5)",
    "UPDATE keys SET mtime=?1 WHERE id=?2",
    "SELECT type,data FROM vals WHERE key=?1 AND lname=?2",
    "INSERT INTO vals(key,lname,name,type,data) VALUES(?1,?2,?3,?4,?5) "
    "ON CONFLICT(key,lname) DO UPDATE SET type=excluded.type,data=excluded.data",
    "DELETE FROM vals WHERE key=?1 AND lname=?2",
    "SELECT name,class,mtime,lname FROM keys WHERE parent=?1 ORDER BY lname LIMIT 1 OFFSET ?2",
    "SELECT name,type,data,lname FROM vals WHERE key=?1 ORDER BY lname LIMIT 1 OFFSET ?2",
    "SELECT name,class,mtime,lname FROM keys WHERE parent=?1 AND lname>?2 ORDER BY lname LIMIT 1",
    "SELECT name,type,data,lname FROM vals WHERE key=?1 AND lname>?2 ORDER BY lname LIMIT 1",
    "SELECT class,mtime FROM keys WHERE id=?1",
    "SELECT count(*),coalesce(max(length(CAST(name AS BLOB))),0) FROM keys WHERE parent=?1",
    "SELECT count(*),coalesce(max(length(CAST(name AS BLOB))),0),coalesce(max(length(data)),0) "
    "FROM vals WHERE key=?1",
    "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1",
    "DELETE FROM keys WHERE id=?1",
    "DELETE FROM vals WHERE key=?1",
    "SELECT id FROM keys WHERE lpath=?1 OR (lpath>?2 AND lpath<?3)",
    "SELECT k.id,v.lname,v.type,v.data FROM keys k LEFT JOIN vals v ON v.key=k.id WHERE k.lpath=?1",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " lname TEXT NOT NULL, lpath TEXT NOT NULL UNIQUE, class TEXT NOT NULL DEFAULT '',"
    " mtime INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, lname);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL, PRIMARY KEY(key, lname)) WITHOUT ROWID;";

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& file) {
    auto slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

bool Writable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // The superuser passes every access check; the mode bits still say the hive is read-only.
    if (::geteuid() == 0) return (st.st_mode & 0222) != 0;
    return ::access(path.c_str(), S_ISDIR(st.st_mode) ? (W_OK | X_OK) : W_OK) == 0;
}

// Connections opened before a fork belong to the parent: the child must neither use nor close
// them (closing could checkpoint and remove the parent's write-ahead log).
std::atomic<unsigned> g_forkGeneration{0};
void OnForkChild() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct ThreadCache {
    unsigned generation = 0;
    std::vector<std::unique_ptr<Connection>> conns;  // most recently used first

    ~ThreadCache() {
        if (generation != g_forkGeneration.load(std::memory_order_relaxed))
            for (auto& c : conns) (void)c.release();
    }
};

thread_local ThreadCache t_cache;
// Enough for every hive a process normally uses, with room for tests that switch folders.
constexpr std::size_t kMaxConnectionsPerThread = 12;

const char* const kHiveNames[] = {"HKLM.hive", "HKCU.hive", "HKU.hive"};

bool IsUsersOwnHive(const std::string& file) {
    const std::string user = std::string("/") + kHiveNames[static_cast<int>(Hive::CurrentUser)];
    return file.size() >= user.size() &&
           file.compare(file.size() - user.size(), user.size(), user) == 0;
}

// The machine's hives are readable by every user, a user's own hive by that user alone.
mode_t HiveFileMode(const std::string& file) { return IsUsersOwnHive(file) ? 0600 : 0644; }

// Every missing folder of path, each mode 0700 whatever the umask: a user's hive is private
// from its first byte, and so is the folder that holds it.
bool CreatePrivateFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) == 0) {
            if (::chmod(part.c_str(), 0700) != 0) return false;
        } else if (errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

std::string HiveFile(Hive hive) {
    const char* name = kHiveNames[static_cast<int>(hive)];
    const char* dir = std::getenv("TGM_REGISTRY_DIR");
    std::string path;
    if (dir && *dir) {
        path = dir;
    } else if (hive == Hive::CurrentUser) {
        const char* data = std::getenv("XDG_DATA_HOME");
        if (data && data[0] == '/') {
            path = data;
        } else {
            const char* home = std::getenv("HOME");
            path = std::string(home && *home ? home : ".") + "/.local/share";
        }
        path += "/tgm/registry";
    } else {
        path = "/var/lib/tgm/registry";
    }
    if (path.back() != '/') path += '/';
    return path + name;
}

bool PermitsWrite(const std::string& file) {
    std::string folder = FolderOf(file);
    if (FileExists(file)) return Writable(file) && Writable(folder);
    if (!FileExists(folder)) {
        std::error_code ec;
        if (IsUsersOwnHive(file)) {
            if (!CreatePrivateFolders(folder)) return false;
        } else if (std::filesystem::create_directories(folder, ec); ec) {
            return false;
        }
    }
    return Writable(folder);
}

std::int64_t FileTimeNow() {
    using namespace std::chrono;
    // 1601-01-01 to 1970-01-01 in 100 ns units.
    constexpr std::int64_t kEpochDelta = 116444736000000000LL;
    auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return kEpochDelta + since / 100;
}

// ---- Statement ----

Statement::~Statement() {
    if (s_) {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
}

Statement& Statement::Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
}

Statement& Statement::Bind(int i, std::string_view text) {
    // Bound texts outlive the statement's use: callers keep them until the Statement goes.
    sqlite3_bind_text(s_, i, text.data() ? text.data() : "", static_cast<int>(text.size()),
                      SQLITE_STATIC);
    return *this;
}

Statement& Statement::BindBlob(int i, const void* data, std::size_t size) {
    // A null pointer would bind SQL NULL; an empty value is an empty blob.
    static const char kEmpty = 0;
    sqlite3_bind_blob64(s_, i, size ? data : &kEmpty, size, SQLITE_STATIC);
    return *this;
}

int Statement::Step() { return sqlite3_step(s_); }

std::int64_t Statement::Int(int col) const { return sqlite3_column_int64(s_, col); }

std::string_view Statement::Text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string_view(p, sqlite3_column_bytes(s_, col)) : std::string_view();
}

std::string_view Statement::Blob(int col) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(s_, col));
    return p ? std::string_view(p, sqlite3_column_bytes(s_, col)) : std::string_view();
}

// ---- Connection ----

Connection::Connection(std::string file) : file_(std::move(file)) {}

Connection::~Connection() { Close(); }

void Connection::Close() {
    for (auto& s : stmts_) {
        if (s) sqlite3_finalize(s);
        s = nullptr;
    }
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    writableOpen_ = false;
    schemaReady_ = false;
    walMode_ = false;
    immutable_ = false;
    cursor_ = {};
    walIndex_ = nullptr;
    keyIds_.clear();
}

LONG Connection::Error(int code) const {
    switch (code & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        // Both are passing states of a hive that another process is changing (a lost race on
        // the write-ahead log's locks; the schema a new hive gets): tried again like a lock.
        case SQLITE_PROTOCOL:
        case SQLITE_SCHEMA:
            return ERROR_LOCK_RETRY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_TOOBIG:
            return ERROR_INVALID_PARAMETER;
        case SQLITE_IOERR:
            return ERROR_CANTWRITE;
        default:
            // NOTADB, CORRUPT, and our own statements failing on a file whose tables are not a
            // hive's: the file is not a usable hive.
            return ERROR_BADDB;
    }
}

LONG Connection::Open(bool forWrite) {
    Close();
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    if (forWrite) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        if (!FileExists(file_)) return ERROR_SUCCESS;
        flags |= PermitsWrite(file_) ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    }
    int rc = sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        LONG e = Error(rc);
        Close();
        return e == ERROR_LOCK_RETRY ? e : (forWrite ? ERROR_ACCESS_DENIED : e);
    }
    writableOpen_ = (flags & SQLITE_OPEN_READWRITE) != 0;
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (writableOpen_) {
        // The write-ahead log and its shared-memory index outlive the last writer (they take
        // the hive's own mode): a user who may only read the hive reads through them, which
        // SQLite does without writing anything.
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    return ERROR_SUCCESS;
}

// Reads the header only; nothing is written to a file before it is known to be a hive.
LONG Connection::Validate(bool& empty) {
    empty = false;
    auto pragmaInt = [this](const char* sql, std::int64_t& out) -> int {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                out = sqlite3_column_int64(s, 0);
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(s);
        return rc;
    };
    std::int64_t appId = 0, version = 0, tables = 0;
    int rc = pragmaInt("PRAGMA application_id", appId);
    if (rc == SQLITE_OK) rc = pragmaInt("PRAGMA user_version", version);
    if (rc == SQLITE_OK) rc = pragmaInt("SELECT count(*) FROM sqlite_schema", tables);
    if (rc != SQLITE_OK) return Error(rc);
    if (appId == kApplicationId) return version <= kSchemaVersion ? ERROR_SUCCESS : ERROR_BADDB;
    if (appId == 0 && version == 0 && tables == 0) {
        empty = true;
        return ERROR_SUCCESS;
    }
    return ERROR_BADDB;
}

LONG Connection::PrepareRead() {
    if (db_ && schemaReady_) return ERROR_SUCCESS;
    if (!db_) {
        LONG r = Open(false);
        if (r != ERROR_SUCCESS || !db_) return r;
    }
    bool empty = false;
    LONG r = Validate(empty);
    if (r != ERROR_SUCCESS && r != ERROR_BADDB && !writableOpen_ && !FileExists(file_ + "-wal")) {
        // A write-ahead-log hive in a folder we may not write, whose log no writer has made
        // yet: the file holds every commit, so it is read as a snapshot.
        Close();
        std::string uri = "file:" + file_ + "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &db_,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK) {
            sqlite3_extended_result_codes(db_, 1);
            immutable_ = true;
            r = Validate(empty);
        }
    }
    if (r != ERROR_SUCCESS) {
        Close();  // a damaged file is looked at afresh next time, never kept open
        return r;
    }
    if (!empty && writableOpen_) {
        // Every commit reaches the disk before the call returns (power loss included).
        sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    }
    schemaReady_ = !empty;
    if (schemaReady_) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            auto mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            walMode_ = mode && std::strcmp(mode, "wal") == 0;
        }
        sqlite3_finalize(s);
    }
    return ERROR_SUCCESS;
}

LONG Connection::InitSchema() {
    // An empty file: make it a hive. Another process may be doing the same; the schema is
    // created under the write lock and only where missing.
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc != SQLITE_OK) return Error(rc);
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Error(rc);
    bool empty = false;
    LONG r = Validate(empty);
    if (r == ERROR_SUCCESS && empty) {
        std::string schema = std::string(kSchema) +
                             "PRAGMA application_id=" + std::to_string(kApplicationId) +
                             ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        rc = sqlite3_exec(db_, schema.c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            rc = sqlite3_prepare_v2(db_,
                                    "INSERT INTO keys(id,parent,name,lname,lpath,mtime) "
                                    "VALUES(1,0,'','','',?1)",
                                    -1, &s, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_bind_int64(s, 1, FileTimeNow());
                rc = sqlite3_step(s);
                if (rc == SQLITE_DONE) rc = SQLITE_OK;
            }
            sqlite3_finalize(s);
        }
        r = Error(rc);
    }
    if (r == ERROR_SUCCESS) {
        rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        r = Error(rc);
    }
    if (r != ERROR_SUCCESS) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return r;
}

// A new hive is made whole in a private file and linked into place, so that no other process
// ever opens a hive file while it is being made (a half-made file reads as damaged there).
// Losing the race to another creator is fine: its hive is used.
LONG Connection::CreateFile() {
    std::string fresh = file_ + ".new-" + std::to_string(getpid()) + "-" +
                        std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // The file exists with its final mode before SQLite writes a byte, whatever the creator's
    // umask; SQLite gives its log and index the same mode.
    // A file of that name is a leftover of an earlier process of the same number.
    ::unlink(fresh.c_str());
    LONG r = ERROR_SUCCESS;
    {
        UniqueFd fd(
            ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, HiveFileMode(file_)));
        if (!fd.valid() || ::fchmod(fd.get(), HiveFileMode(file_)) != 0) r = ErrorFromErrno(errno);
    }
    if (r == ERROR_SUCCESS) {
        Connection c(fresh);
        r = c.OpenSchema();
    }
    if (r == ERROR_SUCCESS && link(fresh.c_str(), file_.c_str()) != 0 && errno != EEXIST)
        r = ErrorFromErrno(errno);
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((fresh + suffix).c_str());
    return r;
}

LONG Connection::OpenSchema() {
    if (!db_) {
        LONG r = Open(true);
        if (r != ERROR_SUCCESS) return r;
    }
    bool empty = false;
    LONG r = Validate(empty);
    if (r == ERROR_SUCCESS && empty) r = InitSchema();
    if (r != ERROR_SUCCESS) {
        Close();
        return r;
    }
    sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    // A hive another program left in rollback-journal mode is brought to WAL so that
    // readers and one writer never block each other.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    schemaReady_ = true;
    walMode_ = true;
    return ERROR_SUCCESS;
}

LONG Connection::PrepareWrite() {
    if (!PermitsWrite(file_)) return ERROR_ACCESS_DENIED;
    if (db_ && !writableOpen_) Close();
    if (db_ && schemaReady_) return ERROR_SUCCESS;
    if (!db_ && !FileExists(file_)) {
        LONG r = CreateFile();
        if (r != ERROR_SUCCESS) return r;
    }
    return OpenSchema();
}

Statement Connection::Get(int which) {
    if (!stmts_[which]) {
        if (sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[which],
                               nullptr) != SQLITE_OK) {
            stmts_[which] = nullptr;
        }
    }
    return Statement(stmts_[which]);
}

LONG Connection::Begin() {
    Statement s = Get(kBegin);
    return s.ok() ? Error(s.Step()) : ERROR_BADDB;
}

LONG Connection::Commit() {
    Statement s = Get(kCommit);
    LONG r = s.ok() ? Error(s.Step()) : ERROR_BADDB;
    return r;
}

void Connection::Rollback() {
    if (db_ && !sqlite3_get_autocommit(db_)) {
        Statement s = Get(kRollback);
        if (s.ok()) s.Step();
    }
}

namespace {
std::atomic<unsigned> g_keyDeletions{0};
// Bounds the memory of a thread that opens very many distinct keys.
constexpr std::size_t kMaxCachedKeyIds = 16384;
}  // namespace

bool Connection::ReadWalStamp(WalStamp& stamp) {
    if (!walIndex_) {
        if (!db_ || !schemaReady_ || !walMode_) return false;
        // The index SQLite itself has mapped for this connection (region 0 holds the header).
        sqlite3_file* f = nullptr;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
            !f->pMethods || f->pMethods->iVersion < 2 || !f->pMethods->xShmMap)
            return false;
        void volatile* region = nullptr;
        if (f->pMethods->xShmMap(f, 0, 32768, 0, &region) != SQLITE_OK || !region) return false;
        walIndex_ = static_cast<const volatile std::uint32_t*>(region);
    }
    // The header is kept twice; a writer updates the second copy, then the first. Equal
    // copies (read first, then second; acquire loads keep that order) are a header no writer
    // was changing.
    constexpr int kWords = 12;
    WalStamp second;
    for (int i = 0; i < kWords; ++i) stamp[i] = __atomic_load_n(&walIndex_[i], __ATOMIC_ACQUIRE);
    for (int i = 0; i < kWords; ++i)
        second[i] = __atomic_load_n(&walIndex_[kWords + i], __ATOMIC_ACQUIRE);
    constexpr std::uint32_t kWalIndexVersion = 3007000;
    return stamp == second && stamp[0] == kWalIndexVersion;
}

void ForgetKeyIds() { g_keyDeletions.fetch_add(1, std::memory_order_acq_rel); }

unsigned KeyIdsGeneration() { return g_keyDeletions.load(std::memory_order_acquire); }

bool Connection::CachedKeyId(const std::string& lpath, std::int64_t& id) {
    unsigned generation = g_keyDeletions.load(std::memory_order_acquire);
    if (generation != keyIdsGeneration_) {
        keyIds_.clear();
        keyIdsGeneration_ = generation;
        return false;
    }
    auto it = keyIds_.find(lpath);
    if (it == keyIds_.end()) return false;
    id = it->second;
    return true;
}

void Connection::RememberKeyId(const std::string& lpath, std::int64_t id) {
    if (keyIds_.size() >= kMaxCachedKeyIds) keyIds_.clear();
    keyIds_.insert_or_assign(lpath, id);
}

void Connection::DropKeyId(const std::string& lpath) { keyIds_.erase(lpath); }

Connection& ThreadConnection(const std::string& file) {
    static std::once_flag forkHook;
    std::call_once(forkHook, [] { pthread_atfork(nullptr, nullptr, OnForkChild); });

    auto& cache = t_cache;
    unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (cache.generation != generation) {
        for (auto& c : cache.conns) (void)c.release();
        cache.conns.clear();
        cache.generation = generation;
    }
    auto& conns = cache.conns;
    for (std::size_t i = 0; i < conns.size(); ++i) {
        if (conns[i]->file() == file) {
            if (i != 0) std::swap(conns[0], conns[i]);
            return *conns[0];
        }
    }
    if (conns.size() >= kMaxConnectionsPerThread) conns.pop_back();
    conns.insert(conns.begin(), std::make_unique<Connection>(file));
    return *conns[0];
}

}  // namespace tgm::registry::store
