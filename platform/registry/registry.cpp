/*
 * Implements the A-variant registry calls over hive files, each reached through the calling
 * thread's store connection. A handle value maps to a shared KeyRef in a process-wide table;
 * Resolve turns any HKEY into a KeyRef for one call, building predefined roots afresh and sharing
 * opened ones. Every call runs its queries through Read or Write, which retry while another
 * process holds the hive locked, so their bodies may run more than once. Key-id caching,
 * per-handle value prefetch and the connection's enumeration cursor skip lookups while the hive's
 * stamp is unchanged, and every key deletion ends with ForgetKeyIds. Apply groups a batch of
 * changes by hive file and writes each file's share in one transaction.
 */
#include "platform/registry/registry.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/text.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"

namespace tgm {
namespace {

using registry::store::Connection;
using registry::store::Hive;
using registry::store::kRootId;
using registry::store::Statement;
namespace st = registry::store;

// A requested mask with either bit counts as asking to write, so the file's write permission is
// checked before the key is opened.
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
// The longest key name component the registry accepts.
constexpr std::size_t kMaxKeyNameLength = 255;

// The values of a key as read when it was opened, good while the hive's stamp is unchanged.
struct Prefetch {
    // Taken before the values were read, so a commit made during or after the read makes later
    // stamps differ and the values are no longer used.
    st::WalStamp stamp;
    struct Value {
        std::string lname;
        DWORD type;
        std::string data;
    };
    // Holds every value of the key, with lower-cased names, so a name missing here is missing from
    // the key.
    std::vector<Value> values;
};
// Small keys only: a reader's handle to a key of a few short values.
constexpr std::size_t kMaxPrefetchValues = 32;
// FindWithValues keeps nothing once either limit is passed: for example, 8000 bytes of names and
// data so far plus a value of 300 more gives 8300, which exceeds 8192.
constexpr std::size_t kMaxPrefetchBytes = 8192;

// What a handle stands for: a key of one hive file.
struct KeyRef {
    // The hive file path as HiveFile named it when the handle was resolved or opened.
    std::string file;
    std::string lpath;  // lower-cased path from the hive's root, "\"-separated
    // Checked by each operation against the bit it needs; predefined roots keep KEY_ALL_ACCESS.
    REGSAM access = KEY_ALL_ACCESS;
    // 0: the key at `lpath`, looked up on use (HKEY_CLASSES_ROOT's view).
    mutable std::atomic<std::int64_t> id{0};
    // Opened from the thread's cache of key ids and not yet seen in the hive: if the key is
    // gone at first use and no key was deleted in this process since the open, the cache was
    // stale (another process deleted it) and the path is looked up again.
    mutable std::atomic<bool> tentative{false};
    // KeyIdsGeneration when the handle was made; BaseId compares it to tell a cache made stale by
    // another process from a deletion in this one.
    unsigned generation = 0;
    // Set only by RegOpenKeyExA when it looked the key up for reading from a hive's root; shared
    // read-only by every call on the handle.
    std::shared_ptr<const Prefetch> prefetch;

    KeyRef() = default;
    // A handle made by create, or opened with write access or from a non-root base, is never
    // tentative: its id came from a lookup in the hive.
    KeyRef(std::string f, std::int64_t i, std::string p, REGSAM a, bool t = false)
        : file(std::move(f)),
          lpath(std::move(p)),
          access(a),
          id(i),
          tentative(t),
          generation(st::KeyIdsGeneration()) {}
    // Acquire pairs with the release store in BaseId, so a thread that sees a replaced id also
    // sees it as confirmed.
    std::int64_t Id() const { return id.load(std::memory_order_acquire); }
};

// Handles keep shared pointers, so a call that resolved a handle keeps its KeyRef alive even if
// another thread closes the handle meanwhile.
struct HandleTable {
    std::mutex mutex;
    // Keyed by the numeric handle value handed to callers.
    std::unordered_map<std::uintptr_t, std::shared_ptr<const KeyRef>> open;
    // Above every 32-bit value, so no handle can be mistaken for a predefined key.
    std::uintptr_t next = std::uintptr_t{1} << 32;
};

// Allocated once on first use and deliberately leaked, as the comment says.
HandleTable& Handles() {
    // Never destroyed: a handle may still be closed while the process exits.
    static HandleTable* table = new HandleTable;
    return *table;
}

// Hands out handle values that only grow: the first is 0x100000000, the next 0x100000008, and so
// on; each is registered under the lock before it is returned.
HKEY AddHandle(std::shared_ptr<const KeyRef> p) {
    auto& t = Handles();
    std::lock_guard lock(t.mutex);
    std::uintptr_t h = t.next;
    t.next += 8;
    t.open.emplace(h, std::move(p));
    return reinterpret_cast<HKEY>(h);
}

// A key handle resolved for one call: predefined keys are built afresh (the hive folder may
// have changed), opened keys are shared with the handle table.
struct Resolved {
    // Built here for predefined roots, so ref may point into this object itself.
    KeyRef local;
    // Keeps an opened key or the override alive for the call, even if the handle is closed
    // concurrently.
    std::shared_ptr<const KeyRef> held;
    // Points at local or at held's KeyRef; the Resolved must stay where it is while ref is used.
    const KeyRef* ref = nullptr;
    const KeyRef* operator->() const { return ref; }
};

// The key HKEY_CLASSES_ROOT stands for while overridden (RegOverridePredefKey), else null.
struct ClassesOverride {
    std::mutex mutex;
    std::shared_ptr<const KeyRef> key;
};

ClassesOverride& Override() {
    static ClassesOverride* o = new ClassesOverride;  // never destroyed, like the handles
    return *o;
}

// Returns a copy taken under the lock, so the caller may use it after the override changes.
std::shared_ptr<const KeyRef> OverriddenClasses() {
    auto& o = Override();
    std::lock_guard lock(o.mutex);
    return o.key;
}

// Order matters: an HKEY_CLASSES_ROOT override wins first; then the predefined roots are built
// afresh; anything else must be in the handle table.
LONG Resolve(HKEY key, Resolved& r) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    if (key == HKEY_CLASSES_ROOT) {
        if (auto over = OverriddenClasses()) {
            r.held = std::move(over);
            r.ref = r.held.get();
            return ERROR_SUCCESS;
        }
    }
    // Without an override, HKEY_CLASSES_ROOT is the machine hive's "software\classes" with id 0,
    // so each use looks that path up again.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
        r.local.file = st::HiveFile(Hive::LocalMachine);
        if (key == HKEY_CLASSES_ROOT) {
            r.local.lpath = "software\\classes";
        } else {
            // The hive roots are id 1 with an empty path and are taken to exist without a query.
            r.local.id = kRootId;
        }
    } else if (key == HKEY_CURRENT_USER) {
        r.local.file = st::HiveFile(Hive::CurrentUser);
        r.local.id = kRootId;
    } else if (key == HKEY_USERS) {
        r.local.file = st::HiveFile(Hive::Users);
        r.local.id = kRootId;
    } else {
        auto& t = Handles();
        std::lock_guard lock(t.mutex);
        auto it = t.open.find(v);
        // Closed handles and values never handed out both land here.
        if (it == t.open.end()) return ERROR_INVALID_HANDLE;
        r.held = it->second;
        r.ref = r.held.get();
        return ERROR_SUCCESS;
    }
    // Predefined roots are answered from r.local, never from the table.
    r.ref = &r.local;
    return ERROR_SUCCESS;
}

// Splits a subkey path into its names. A trailing "\" is accepted, as the registry does; an
// empty name anywhere else (leading "\", "a\\b") makes the path invalid.
LONG ParsePath(const char* subKey, std::vector<std::string_view>& parts, bool creating) {
    parts.clear();
    // A null or empty subkey names the base key itself: parts stays empty.
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    std::string_view s(subKey);
    // For example "a\b\" becomes "a\b", while "\" alone becomes empty and is rejected.
    if (s.back() == '\\') s.remove_suffix(1);
    if (s.empty()) return ERROR_BAD_PATHNAME;
    for (;;) {
        auto slash = s.find('\\');
        std::string_view part = s.substr(0, slash);
        // Catches a leading "\" ("\a" gives an empty first name) and doubled separators ("a\\b").
        if (part.empty()) return ERROR_BAD_PATHNAME;
        // The length limit applies only when creating; opening an over-long name just looks it up.
        if (creating && part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        parts.push_back(part);
        if (slash == std::string_view::npos) break;
        s.remove_prefix(slash + 1);
    }
    return ERROR_SUCCESS;
}

// An empty base is the hive's root: "" and "run" give "run", while "software" and "classes" give
// "software\classes".
std::string ChildPath(std::string_view base, std::string_view lname) {
    std::string p;
    p.reserve(base.size() + 1 + lname.size());
    p.append(base);
    if (!base.empty()) p += '\\';
    p.append(lname);
    return p;
}

// The base is taken as already lower-cased; only the parts are lowered, so "software\classes" with
// {"Foo","Bar"} gives "software\classes\foo\bar".
std::string JoinLower(std::string_view base, const std::vector<std::string_view>& parts) {
    std::string p(base);
    for (auto part : parts) {
        if (!p.empty()) p += '\\';
        for (char c : part) p += text::AsciiLower(c);
    }
    return p;
}

LONG FindByPath(Connection& c, const std::string& lpath, std::int64_t& id) {
    // The root has the empty path and is answered without a query.
    if (lpath.empty()) {
        id = kRootId;
        return ERROR_SUCCESS;
    }
    Statement s = c.Get(st::kFindKeyByPath);
    if (!s.ok()) return ERROR_BADDB;
    s.Bind(1, lpath);
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        id = s.Int(0);
        return ERROR_SUCCESS;
    }
    // No row means no key at that path; any other result is translated by the connection.
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : c.Error(rc);
}

LONG KeyExists(Connection& c, std::int64_t id) {
    // The root is never stored as a checked row here; it is taken to exist.
    if (id == kRootId) return ERROR_SUCCESS;
    Statement s = c.Get(st::kKeyExists);
    if (!s.ok()) return ERROR_BADDB;
    s.Bind(1, id);
    int rc = s.Step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : c.Error(rc);
}

// The id of the handle's key, checking that it still exists (ERROR_KEY_DELETED if not).
LONG BaseId(Connection& c, const KeyRef& ref, std::int64_t& id) {
    id = ref.Id();
    // HKEY_CLASSES_ROOT's view has no id; a missing view answers ERROR_FILE_NOT_FOUND rather than
    // ERROR_KEY_DELETED.
    if (id == 0) return FindByPath(c, ref.lpath, id);
    LONG e = KeyExists(c, id);
    // Only a tentative handle with no deletion in this process since its open looks the path up
    // again; otherwise a missing id means the key really is gone.
    if (e == ERROR_KEY_DELETED && ref.tentative.load(std::memory_order_acquire) &&
        ref.generation == st::KeyIdsGeneration()) {
        e = FindByPath(c, ref.lpath, id);
        if (e == ERROR_SUCCESS) {
            // The found id replaces the stale one in the shared KeyRef, so every later call on the
            // handle uses it, and the thread's cache learns it too.
            ref.id.store(id, std::memory_order_release);
            c.RememberKeyId(ref.lpath, id);
        } else {
            // The path is gone as well, so the cache entry is dropped and the handle reports
            // ERROR_KEY_DELETED.
            c.DropKeyId(ref.lpath);
        }
    }
    // Once the id is seen in the hive, later misses are real deletions and no longer trigger a
    // path lookup.
    if (e == ERROR_SUCCESS) ref.tentative.store(false, std::memory_order_release);
    return e;
}

// Finds a key by path and, for a small key, reads its values in the same statement, stamped
// with the hive's state from before the read: queries on the handle are answered from them
// while nothing has been committed since.
LONG FindWithValues(Connection& c, const std::string& lpath, std::int64_t& id,
                    std::shared_ptr<Prefetch>& prefetch) {
    // The root gets no prefetch: only its id is returned.
    if (lpath.empty()) return FindByPath(c, lpath, id);
    auto p = std::make_shared<Prefetch>();
    // Without a stamp nothing could later prove the values current, so keep starts false and no
    // values are collected.
    bool keep = c.ReadWalStamp(p->stamp);
    Statement s = c.Get(st::kKeyWithValues);
    if (!s.ok()) return ERROR_BADDB;
    s.Bind(1, lpath);
    int rc;
    bool found = false;
    std::size_t bytes = 0;
    // The query returns one row per value, or one row with NULL value columns when the key has
    // none; no row at all means no key.
    while ((rc = s.Step()) == SQLITE_ROW) {
        found = true;
        id = s.Int(0);
        if (!keep || s.Text(1).data() == nullptr) continue;  // no values: LEFT JOIN's NULL row
        // Counts name and data bytes of every value, whether or not it is kept.
        bytes += s.Text(1).size() + s.Blob(3).size();
        // Past a limit, the loop keeps stepping so the statement finishes and the id is still
        // read, but no prefetch is kept.
        if (p->values.size() >= kMaxPrefetchValues || bytes > kMaxPrefetchBytes) {
            keep = false;
            continue;
        }
        p->values.push_back(
            {std::string(s.Text(1)), static_cast<DWORD>(s.Int(2)), std::string(s.Blob(3))});
    }
    if (rc != SQLITE_DONE) return c.Error(rc);
    if (!found) return ERROR_FILE_NOT_FOUND;
    // Prefetch is kept only when every value fitted, since a miss in it is taken as final.
    if (keep) prefetch = std::move(p);
    return ERROR_SUCCESS;
}

// For operations relative to a handle: a handle's key must still exist; a hive's root and
// HKEY_CLASSES_ROOT's view always do.
LONG CheckBase(Connection& c, const KeyRef& ref) {
    std::int64_t id = ref.Id();
    // HKEY_CLASSES_ROOT's view and the hive roots need no check here.
    if (id == 0 || id == kRootId) return ERROR_SUCCESS;
    return BaseId(c, ref, id);
}

// Walks from the key `id` (path `lpath`) down `parts`, creating every missing key.
LONG EnsurePath(Connection& c, std::int64_t& id, std::string lpath,
                const std::vector<std::string_view>& parts, std::int64_t now, bool& created) {
    // The caller runs this inside a write transaction; created turns true once any key is
    // inserted, even if later parts already existed.
    created = false;
    for (auto part : parts) {
        // Each part extends lpath, so the inserted row stores the full lower-cased path of the new
        // key.
        std::string lname = text::AsciiLowerCopy(part);
        lpath = ChildPath(lpath, lname);
        {
            Statement s = c.Get(st::kFindChild);
            if (!s.ok()) return ERROR_BADDB;
            s.Bind(1, id).Bind(2, lname);
            int rc = s.Step();
            // An existing child is entered without writing; only the missing tail of the path is
            // inserted.
            if (rc == SQLITE_ROW) {
                id = s.Int(0);
                continue;
            }
            if (rc != SQLITE_DONE) return c.Error(rc);
        }
        Statement ins = c.Get(st::kInsertKey);
        if (!ins.ok()) return ERROR_BADDB;
        // The stored name keeps the caller's case; lookups use the lower-cased name and path.
        ins.Bind(1, id).Bind(2, part).Bind(3, lname).Bind(4, lpath).Bind(5, now);
        int rc = ins.Step();
        if (rc != SQLITE_DONE) return c.Error(rc);
        // The new row's rowid is the key's id and becomes the parent for the next part.
        id = sqlite3_last_insert_rowid(c.db());
        created = true;
    }
    return ERROR_SUCCESS;
}

// The handle's key for a write inside a transaction. HKEY_CLASSES_ROOT's key is created on
// demand, as its view always exists.
LONG WriteBaseId(Connection& c, const KeyRef& ref, std::int64_t& id, std::int64_t now) {
    // Only HKEY_CLASSES_ROOT's view has id 0; any other handle must still exist.
    if (ref.Id() != 0) return BaseId(c, ref, id);
    std::vector<std::string_view> prefix = {"Software", "Classes"};
    id = kRootId;
    bool created = false;
    // Creates Software\Classes under the machine root when missing, leaving id at its key.
    return EnsurePath(c, id, "", prefix, now, created);
}

// Sets the key's write time.
LONG Touch(Connection& c, std::int64_t id, std::int64_t now) {
    Statement s = c.Get(st::kTouchKey);
    if (!s.ok()) return ERROR_BADDB;
    s.Bind(1, now).Bind(2, id);
    int rc = s.Step();
    if (rc != SQLITE_DONE) return c.Error(rc);
    // No changed row means the id no longer exists, which also confirms the key for the write that
    // follows.
    return sqlite3_changes(c.db()) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// PrepareRead runs on every attempt, and body runs only when it succeeded; body may run again, so
// it must not rely on outputs from an earlier attempt.
template <typename F>
LONG Read(const std::string& file, F&& body) {
    return st::WithRetry(file, [&](Connection& c) -> LONG {
        LONG r = c.PrepareRead();
        return r != ERROR_SUCCESS ? r : body(c);
    });
}

// One write transaction; `body` runs inside it and is run again when another process held the
// hive locked.
template <typename F>
LONG Write(const std::string& file, F&& body) {
    // Every attempt opens a fresh transaction and reruns body from scratch, so a lock held by
    // another process never leaves part of a change behind.
    return st::WithRetry(file, [&](Connection& c) -> LONG {
        LONG r = c.PrepareWrite();
        if (r != ERROR_SUCCESS) return r;
        r = c.Begin();
        if (r != ERROR_SUCCESS) return r;
        r = body(c);
        if (r == ERROR_SUCCESS) r = c.Commit();
        // A failed commit is rolled back too, so the transaction never stays open after the call.
        if (r != ERROR_SUCCESS) c.Rollback();
        return r;
    });
}

// Copies a name with its NUL into a caller's buffer of *length characters.
LONG CopyName(std::string_view name, char* out, DWORD* length) {
    // The buffer needs room for the NUL: "abc" needs *length at least 4; on success *length
    // becomes 3, and on ERROR_MORE_DATA it is left unchanged.
    if (name.size() + 1 > *length) return ERROR_MORE_DATA;
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data into a caller's buffer as RegQueryValueExA does: data may be null to ask
// for the size; a buffer too small answers ERROR_MORE_DATA with the size needed.
LONG CopyData(std::string_view bytes, BYTE* data, DWORD* dataSize) {
    // Data without a size to bound it is refused.
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    // With neither data nor size the caller asked for nothing and gets success.
    if (!dataSize) return ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(bytes.size());
    if (data) {
        // For example, a 4-byte buffer and 10 bytes of data set *dataSize to 10 and answer
        // ERROR_MORE_DATA without copying.
        if (*dataSize < need) {
            *dataSize = need;
            return ERROR_MORE_DATA;
        }
        // Empty data skips the copy, as the source pointer may be null.
        if (need) std::memcpy(data, bytes.data(), need);
    }
    *dataSize = need;
    return ERROR_SUCCESS;
}

void SetFileTime(FILETIME* out, std::int64_t t) {
    if (!out) return;
    // Splits the 64-bit count into halves: 0x0000000100000002 gives low 2 and high 1.
    out->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
}

// Deletes the key at lpath and every key below it with their values; the caller holds a write
// transaction and calls ForgetKeyIds once it is committed.
LONG DeleteTreeAt(Connection& c, const std::string& lpath) {
    if (lpath.empty()) return ERROR_ACCESS_DENIED;  // a hive's root stays
    std::vector<std::int64_t> ids;
    {
        Statement s = c.Get(st::kSubtreeIds);
        if (!s.ok()) return ERROR_BADDB;
        // Every path below lies between "path\" and "path]" (']' follows '\').
        std::string lo = lpath + '\\', hi = lpath + ']';
        s.Bind(1, lpath).Bind(2, lo).Bind(3, hi);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) ids.push_back(s.Int(0));
        if (rc != SQLITE_DONE) return c.Error(rc);
    }
    // Ids are collected first so the subtree query is finished before rows are deleted; each key's
    // values go before the key itself.
    for (auto id : ids) {
        for (int which : {st::kDeleteKeyValues, st::kDeleteKey}) {
            Statement s = c.Get(which);
            if (!s.ok()) return ERROR_BADDB;
            s.Bind(1, id);
            int rc = s.Step();
            if (rc != SQLITE_DONE) return c.Error(rc);
        }
    }
    return ERROR_SUCCESS;
}

// A null name is the key's default value, the empty name.
std::string_view ValueName(const char* name) { return name ? std::string_view(name) : ""; }

// The handle and the subkey names of an open, a create or a delete.
LONG ResolvePath(HKEY key, const char* subKey, bool creating, Resolved& base,
                 std::vector<std::string_view>& parts) {
    LONG r = Resolve(key, base);
    return r != ERROR_SUCCESS ? r : ParsePath(subKey, parts, creating);
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // HKEY_CLASSES_ROOT's merged view tries the user's Software\Classes first; a user key hides
    // the machine's, and any result other than ERROR_FILE_NOT_FOUND, errors included, is final.
    if (key == HKEY_CLASSES_ROOT && subKey && *subKey && !OverriddenClasses()) {
        // The merged view: a key of the user's own classes hides the machine's.
        std::string own = std::string("Software\\Classes\\") + subKey;
        LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, own.c_str(), options, desired, result);
        // Only a missing user key falls through to the machine's view below.
        if (r != ERROR_FILE_NOT_FOUND) return r;
    }
    Resolved base;
    std::vector<std::string_view> parts;
    LONG r = ResolvePath(key, subKey, false, base, parts);
    if (r != ERROR_SUCCESS) return r;
    // Write access is refused by file permission before any lookup, so a read-only hive never
    // gives out a writable handle.
    if ((desired & kWriteAccess) && !st::PermitsWrite(base->file)) return ERROR_ACCESS_DENIED;

    std::string lpath = JoinLower(base->lpath, parts);
    std::int64_t id = 0;
    bool tentative = false;
    std::shared_ptr<Prefetch> prefetch;
    // Keys opened from a hive's root for reading come from the thread's cache when it knows
    // them: the common path of a reader costs no lookup here.
    bool cacheable = !(desired & kWriteAccess) && base->Id() == kRootId;
    r = Read(base->file, [&](Connection& c) -> LONG {
        // A hive with no file yet still opens its root, which reads as empty; every other key is
        // missing.
        if (!c.present()) {
            if (lpath.empty()) {
                id = kRootId;
                return ERROR_SUCCESS;
            }
            return ERROR_FILE_NOT_FOUND;
        }
        // A cache hit costs no query: the handle is marked tentative and BaseId confirms it on
        // first use; such a handle gets no prefetch.
        if (cacheable && c.CachedKeyId(lpath, id)) {
            tentative = true;
            return ERROR_SUCCESS;
        }
        if (cacheable) {
            // A cache miss looks the key up with its values in one statement and remembers the id
            // for this thread.
            LONG e = FindWithValues(c, lpath, id, prefetch);
            if (e == ERROR_SUCCESS) c.RememberKeyId(lpath, id);
            return e;
        }
        // For other bases the handle's key must still exist before a path below it is looked up.
        LONG e = CheckBase(c, *base.ref);
        return e == ERROR_SUCCESS ? FindByPath(c, lpath, id) : e;
    });
    if (r != ERROR_SUCCESS) return r;
    // The handle keeps the requested access; later calls check their bits against it.
    auto ref = std::make_shared<KeyRef>(base->file, id, std::move(lpath), desired, tentative);
    ref->prefetch = std::move(prefetch);
    *result = AddHandle(std::move(ref));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM desired, const void*,
                     HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Resolved base;
    std::vector<std::string_view> parts;
    LONG r = ResolvePath(key, subKey, true, base, parts);
    if (r != ERROR_SUCCESS) return r;
    // Permission is checked once here and reused both for the requested access and for creating.
    bool mayWrite = st::PermitsWrite(base->file);
    if ((desired & kWriteAccess) && !mayWrite) return ERROR_ACCESS_DENIED;

    std::string lpath = JoinLower(base->lpath, parts);
    std::int64_t id = 0;
    // An existing key is only opened: nothing is written.
    r = Read(base->file, [&](Connection& c) -> LONG {
        // No file yet means the key is missing, which leads to the write below creating the file.
        if (!c.present()) return ERROR_FILE_NOT_FOUND;
        LONG e = CheckBase(c, *base.ref);
        return e == ERROR_SUCCESS ? FindByPath(c, lpath, id) : e;
    });
    bool created = false;
    // Only a missing key leads to a write; a deleted base or any other error returns as it is.
    if (r == ERROR_FILE_NOT_FOUND) {
        // Creating needs KEY_CREATE_SUB_KEY on the base handle as well as a writable file.
        if (!(base->access & KEY_CREATE_SUB_KEY) || !mayWrite) return ERROR_ACCESS_DENIED;
        r = Write(base->file, [&](Connection& c) -> LONG {
            std::int64_t now = st::FileTimeNow();
            LONG e = WriteBaseId(c, *base.ref, id, now);
            if (e != ERROR_SUCCESS) return e;
            // If another writer created the path between the read and this transaction, EnsurePath
            // finds it and created stays false, so the disposition reports an existing key.
            return EnsurePath(c, id, base->lpath, parts, now, created);
        });
    }
    if (r != ERROR_SUCCESS) return r;
    // The handle is never tentative: its id came from a lookup in the hive.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = AddHandle(std::make_shared<const KeyRef>(base->file, id, std::move(lpath), desired));
    return ERROR_SUCCESS;
}

LONG RegOverridePredefKey(HKEY key, HKEY newKey) {
    // Only HKEY_CLASSES_ROOT can be overridden.
    if (key != HKEY_CLASSES_ROOT) return ERROR_INVALID_HANDLE;
    std::shared_ptr<const KeyRef> target;
    // A null newKey clears the override and restores the machine's view.
    if (newKey) {
        Resolved r;
        LONG e = Resolve(newKey, r);
        if (e != ERROR_SUCCESS) return e;
        if (!r.held) return ERROR_INVALID_HANDLE;  // an opened key, not a predefined one
        // The override shares the KeyRef, so closing newKey later does not end the override.
        target = r.held;
    }
    auto& o = Override();
    std::lock_guard lock(o.mutex);
    o.key = std::move(target);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // Closing a predefined key always succeeds and touches no table.
    if (registry::IsPredefinedKey(key)) return ERROR_SUCCESS;
    auto& t = Handles();
    std::shared_ptr<const KeyRef> gone;  // released outside the lock
    std::lock_guard lock(t.mutex);
    auto it = t.open.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == t.open.end()) return ERROR_INVALID_HANDLE;
    // gone is declared before the lock, so the KeyRef is released only after the lock is; calls
    // still holding it keep it alive.
    gone = std::move(it->second);
    t.open.erase(it);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
    Resolved base;
    LONG r = Resolve(key, base);
    if (r != ERROR_SUCCESS) return r;
    // Access is checked against the handle; predefined roots always pass.
    if (!(base->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    // Value names match case-insensitively through their ASCII-lower-cased form.
    std::string lname = text::AsciiLowerCopy(ValueName(valueName));
    return Read(base->file, [&](Connection& c) -> LONG {
        if (!c.present()) return ERROR_FILE_NOT_FOUND;
        std::int64_t id = base->Id();
        // HKEY_CLASSES_ROOT's view looks its key up on every call; a missing view answers
        // ERROR_FILE_NOT_FOUND.
        if (id == 0) {
            LONG e = FindByPath(c, base->lpath, id);
            if (e != ERROR_SUCCESS) return e;
        }
        // Prefetched values answer only while the hive's stamp still equals the one taken before
        // they were read; a missing stamp falls through to the query.
        if (const Prefetch* p = base->prefetch.get()) {
            st::WalStamp now;
            if (c.ReadWalStamp(now) && now == p->stamp) {
                for (const auto& v : p->values) {
                    if (v.lname != lname) continue;
                    if (type) *type = v.type;
                    return CopyData(v.data, data, dataSize);
                }
                // The prefetch held every value of the key, so a name not in it is absent.
                return ERROR_FILE_NOT_FOUND;
            }
        }
        // A value found proves its key exists; a miss asks whether the key does.
        for (;;) {
            {
                Statement s = c.Get(st::kGetValue);
                if (!s.ok()) return ERROR_BADDB;
                s.Bind(1, id).Bind(2, lname);
                int rc = s.Step();
                if (rc == SQLITE_ROW) {
                    if (type) *type = static_cast<DWORD>(s.Int(0));
                    // A found value proves the key exists, so a tentative handle is confirmed
                    // without a separate check.
                    if (base->tentative.load(std::memory_order_acquire))
                        base->tentative.store(false, std::memory_order_release);
                    return CopyData(s.Blob(1), data, dataSize);
                }
                if (rc != SQLITE_DONE) return c.Error(rc);
            }
            // HKEY_CLASSES_ROOT's view was just looked up by path, so a miss is final.
            if (base->Id() == 0) return ERROR_FILE_NOT_FOUND;
            std::int64_t was = id;
            // Either reports the key as deleted or confirms it, replacing a stale cached id with
            // the key now at the path.
            LONG e = BaseId(c, *base.ref, id);
            if (e != ERROR_SUCCESS) return e;
            // An unchanged id means the key exists and the value does not; a replaced id runs the
            // query once more, and the handle is then confirmed, so the loop ends on the next
            // miss.
            if (id == was) return ERROR_FILE_NOT_FOUND;
            // a stale cached id was replaced: look again under the key now at the path
        }
    });
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    Resolved base;
    LONG r = Resolve(key, base);
    if (r != ERROR_SUCCESS) return r;
    if (!(base->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // Null data is allowed only with size 0, which stores empty data.
    if (!data && dataSize) return ERROR_INVALID_PARAMETER;
    std::string_view name = ValueName(valueName);
    std::string lname = text::AsciiLowerCopy(name);
    return Write(base->file, [&](Connection& c) -> LONG {
        std::int64_t now = st::FileTimeNow(), id = 0;
        // HKEY_CLASSES_ROOT's view creates Software\Classes on demand; any other handle must still
        // exist.
        LONG e = WriteBaseId(c, *base.ref, id, now);
        // Touching first also proves the key still exists, since a missing id changes no row.
        if (e == ERROR_SUCCESS) e = Touch(c, id, now);
        if (e != ERROR_SUCCESS) return e;
        Statement s = c.Get(st::kSetValue);
        if (!s.ok()) return ERROR_BADDB;
        // The lower-cased name is the match key; the original name is stored for enumeration.
        s.Bind(1, id).Bind(2, lname).Bind(3, name).Bind(4, std::int64_t{type});
        s.BindBlob(5, data, dataSize);
        int rc = s.Step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : c.Error(rc);
    });
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
    Resolved base;
    LONG r = Resolve(key, base);
    if (r != ERROR_SUCCESS) return r;
    if (!(base->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!st::PermitsWrite(base->file)) return ERROR_ACCESS_DENIED;
    // Checked before the transaction, so a read-only hive answers ERROR_ACCESS_DENIED even when
    // the value is missing.
    std::string lname = text::AsciiLowerCopy(ValueName(valueName));
    // Nothing to delete in a hive that has no file yet; don't create one.
    r = Read(base->file, [](Connection& c) -> LONG {
        return c.present() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (r != ERROR_SUCCESS) return r;
    return Write(base->file, [&](Connection& c) -> LONG {
        std::int64_t id = 0, now = st::FileTimeNow();
        LONG e = BaseId(c, *base.ref, id);
        if (e != ERROR_SUCCESS) return e;
        {
            Statement s = c.Get(st::kDeleteValue);
            if (!s.ok()) return ERROR_BADDB;
            s.Bind(1, id).Bind(2, lname);
            int rc = s.Step();
            if (rc != SQLITE_DONE) return c.Error(rc);
        }
        // No deleted row means no such value; returning an error makes Write roll back, so the
        // key's time is left as it was.
        if (!sqlite3_changes(c.db())) return ERROR_FILE_NOT_FOUND;
        return Touch(c, id, now);
    });
}

namespace {

// The index-th row of an enumeration statement over the handle's key, given to `onRow`. A walk
// through the indexes in order costs one index seek per row: each row continues after the
// name of the one before while the hive is unchanged.
template <typename F>
LONG EnumRow(const Resolved& base, int stmt, int afterStmt, DWORD index, F&& onRow) {
    return Read(base->file, [&](Connection& c) -> LONG {
        // A hive without a file has an empty root; any other key in it is missing.
        if (!c.present()) return base->Id() == kRootId ? ERROR_NO_MORE_ITEMS : ERROR_FILE_NOT_FOUND;
        std::int64_t id = 0;
        LONG e = BaseId(c, *base.ref, id);
        if (e != ERROR_SUCCESS) return e;
        st::WalStamp stamp{};
        // A snapshot never changes, so its zero stamp stays valid and it may still follow the
        // cursor.
        const bool stamped = c.ReadWalStamp(stamp) || c.immutable();
        auto& cursor = c.cursor();
        // Follows only when this call asks for the row right after the last one on the same key,
        // statement and stamp: index 5 after index 4 seeks past the saved name, while any other
        // index counts from the first row by offset.
        const bool follow = stamped && index > 0 && cursor.stmt == stmt && cursor.id == id &&
                            cursor.index + 1 == index && cursor.stamp == stamp;
        std::string next;
        {
            Statement s = c.Get(follow ? afterStmt : stmt);
            if (!s.ok()) return ERROR_BADDB;
            s.Bind(1, id);
            if (follow)
                s.Bind(2, std::string_view(cursor.lname));
            else
                s.Bind(2, std::int64_t{index});
            int rc = s.Step();
            // The cursor is cleared before any early return, so a failed or exhausted step never
            // leaves it pointing at a stale position.
            cursor.stmt = -1;
            if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
            if (rc != SQLITE_ROW) return c.Error(rc);
            e = onRow(s);
            // Column 3 is the row's lower-cased name in every enumeration statement; it is copied
            // before the Statement is reset at the end of this block.
            next = s.Text(3);
        }
        // Saved even when onRow failed, such as ERROR_MORE_DATA: a retry of the same index then
        // counts by offset, as index is not cursor.index + 1.
        if (stamped) cursor = {stmt, id, index, std::move(next), stamp};
        return e;
    });
}

}  // namespace

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char* keyClass,
                   DWORD* classLength, FILETIME* lastWriteTime) {
    Resolved base;
    LONG r = Resolve(key, base);
    if (r != ERROR_SUCCESS) return r;
    if (!(base->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    // Unlike the other outputs, the name buffer and its length are required.
    if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
    return EnumRow(base, st::kEnumKey, st::kEnumKeyAfter, index, [&](Statement& s) -> LONG {
        LONG e = CopyName(s.Text(0), name, nameLength);
        // The class is copied only when both its buffer and length are given; a class that does
        // not fit fails the call.
        if (e == ERROR_SUCCESS && keyClass && classLength)
            e = CopyName(s.Text(1), keyClass, classLength);
        // The write time is set only once the names fit.
        if (e == ERROR_SUCCESS) SetFileTime(lastWriteTime, s.Int(2));
        return e;
    });
}

LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameLength, DWORD*,
                   DWORD* type, BYTE* data, DWORD* dataSize) {
    Resolved base;
    LONG r = Resolve(key, base);
    if (r != ERROR_SUCCESS) return r;
    if (!(base->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (!valueName || !valueNameLength) return ERROR_INVALID_PARAMETER;
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    return EnumRow(base, st::kEnumValue, st::kEnumValueAfter, index, [&](Statement& s) -> LONG {
        LONG e = CopyName(s.Text(0), valueName, valueNameLength);
        if (e != ERROR_SUCCESS) return e;
        if (type) *type = static_cast<DWORD>(s.Int(1));
        return CopyData(s.Blob(2), data, dataSize);
    });
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
    // A null subKey is refused, but an empty one names the handle's own key.
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Resolved base;
    std::vector<std::string_view> parts;
    LONG r = ResolvePath(key, subKey, false, base, parts);
    if (r != ERROR_SUCCESS) return r;
    if (!st::PermitsWrite(base->file)) return ERROR_ACCESS_DENIED;
    // The path is from the hive's root, so the key is found by path inside the transaction.
    std::string lpath = JoinLower(base->lpath, parts);
    // An empty path means a hive's root, also reached through a root handle with an empty subKey.
    if (lpath.empty()) return ERROR_ACCESS_DENIED;  // a hive's root can't be deleted
    r = Read(base->file, [](Connection& c) -> LONG {
        return c.present() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (r != ERROR_SUCCESS) return r;
    r = Write(base->file, [&](Connection& c) -> LONG {
        LONG e = CheckBase(c, *base.ref);
        if (e != ERROR_SUCCESS) return e;
        std::int64_t id = 0;
        e = FindByPath(c, lpath, id);
        if (e != ERROR_SUCCESS) return e;
        {
            Statement s = c.Get(st::kHasChildren);
            if (!s.ok()) return ERROR_BADDB;
            s.Bind(1, id);
            int rc = s.Step();
            // A key with subkeys is refused; they must be deleted first.
            if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;  // subkeys first
            if (rc != SQLITE_DONE) return c.Error(rc);
        }
        // With no subkeys, the subtree delete removes only this key and its values.
        return DeleteTreeAt(c, lpath);
    });
    // Only after a committed delete are every thread's key-id caches dropped, so no cached id
    // outlives its key.
    if (r == ERROR_SUCCESS) st::ForgetKeyIds();
    return r;
}

LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD*, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength, DWORD* securityDescriptor,
                      FILETIME* lastWriteTime) {
    Resolved base;
    LONG r = Resolve(key, base);
    if (r != ERROR_SUCCESS) return r;
    if (!(base->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // Stores a count only where the caller gave a pointer.
    auto set = [](DWORD* p, std::int64_t v) {
        if (p) *p = static_cast<DWORD>(v);
    };
    return Read(base->file, [&](Connection& c) -> LONG {
        std::int64_t id = 0;
        std::string className;
        std::int64_t mtime = 0, nKeys = 0, maxKey = 0, nValues = 0, maxName = 0, maxData = 0;
        // Without a file, the root reads as an empty key with all counts zero; any other key is
        // missing.
        if (c.present()) {
            LONG e = BaseId(c, *base.ref, id);
            if (e != ERROR_SUCCESS) return e;
            Statement k = c.Get(st::kKeyInfo);
            Statement sk = c.Get(st::kSubkeyInfo);
            Statement v = c.Get(st::kValueInfo);
            if (!k.ok() || !sk.ok() || !v.ok()) return ERROR_BADDB;
            k.Bind(1, id);
            sk.Bind(1, id);
            v.Bind(1, id);
            int rc = k.Step();
            // The key was deleted between BaseId and this query.
            if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
            if (rc != SQLITE_ROW) return c.Error(rc);
            className = k.Text(0);
            mtime = k.Int(1);
            if ((rc = sk.Step()) != SQLITE_ROW) return c.Error(rc);
            nKeys = sk.Int(0);
            maxKey = sk.Int(1);
            if ((rc = v.Step()) != SQLITE_ROW) return c.Error(rc);
            nValues = v.Int(0);
            maxName = v.Int(1);
            maxData = v.Int(2);
        } else if (base->Id() != kRootId) {
            return ERROR_FILE_NOT_FOUND;
        }
        // With a buffer the class is copied; with only a length, the length is reported without
        // its NUL.
        if (keyClass && classLength) {
            LONG e = CopyName(className, keyClass, classLength);
            if (e != ERROR_SUCCESS) return e;
        } else if (classLength) {
            *classLength = static_cast<DWORD>(className.size());
        }
        set(subKeys, nKeys);
        set(maxSubKeyLength, maxKey);
        set(maxClassLength, 0);
        set(values, nValues);
        set(maxValueNameLength, maxName);
        set(maxValueLength, maxData);
        set(securityDescriptor, 0);
        // A root with no hive file reports a write time of zero.
        SetFileTime(lastWriteTime, mtime);
        return ERROR_SUCCESS;
    });
}

namespace registry {

// Maps a predefined root to its hive file; HKEY_CLASSES_ROOT shares the machine hive, and other
// handles give an empty string.
std::string HiveFilePath(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE || root == HKEY_CLASSES_ROOT)
        return st::HiveFile(Hive::LocalMachine);
    if (root == HKEY_CURRENT_USER) return st::HiveFile(Hive::CurrentUser);
    if (root == HKEY_USERS) return st::HiveFile(Hive::Users);
    return {};
}

// Opens the hive for reading without querying, so a damaged or foreign file surfaces here as
// ERROR_BADDB.
LONG CheckReadable(HKEY root) {
    std::string file = HiveFilePath(root);
    if (file.empty()) return ERROR_INVALID_HANDLE;
    // A missing file still counts as readable.
    return Read(file, [](Connection&) -> LONG { return ERROR_SUCCESS; });
}

// Validates every change before writing anything, then writes each hive file in one transaction in
// the order files first appear; a failure in a later file leaves earlier files committed and names
// the failing file in failedFile.
LONG Apply(const std::vector<Change>& changes, std::string* failedFile) {
    struct Item {
        const Change* change;
        std::vector<std::string_view> parts;  // from the hive's root
    };
    // Groups the changes per file while keeping each file's changes in their given order.
    std::map<std::string, std::vector<Item>> byFile;
    std::vector<std::string> order;
    auto fail = [&](const std::string& file, LONG e) {
        if (failedFile) *failedFile = file;
        return e;
    };
    // Paths are parsed and checked for all changes before any file is written.
    for (const auto& ch : changes) {
        std::string file = HiveFilePath(ch.root);
        if (file.empty()) return fail(file, ERROR_INVALID_HANDLE);
        Item item{&ch, {}};
        // HKEY_CLASSES_ROOT's changes go to Software\Classes of the machine hive, not its merged
        // view.
        if (ch.root == HKEY_CLASSES_ROOT) item.parts = {"Software", "Classes"};
        std::vector<std::string_view> rest;
        // Name length is enforced except for DeleteTree, which only removes existing keys.
        LONG e = ParsePath(ch.keyPath.c_str(), rest, ch.kind != Change::Kind::DeleteTree);
        if (e != ERROR_SUCCESS) return fail(file, e);
        item.parts.insert(item.parts.end(), rest.begin(), rest.end());
        // A file's first change fixes its place in order.
        auto [it, added] = byFile.try_emplace(file);
        if (added) order.push_back(file);
        it->second.push_back(std::move(item));
    }
    // Every file is checked for write permission before any is written, so a read-only hive stops
    // the batch before anything changes.
    for (const auto& file : order)
        if (!st::PermitsWrite(file)) return fail(file, ERROR_ACCESS_DENIED);

    // Any DeleteTree in the batch makes every file's write clear the key-id caches.
    bool deletes = false;
    for (const auto& ch : changes) deletes |= ch.kind == Change::Kind::DeleteTree;
    for (const auto& file : order) {
        const auto& items = byFile[file];
        LONG r = Write(file, [&](Connection& c) -> LONG {
            std::int64_t now = st::FileTimeNow();
            for (const auto& item : items) {
                const Change& ch = *item.change;
                // Paths are rebuilt from the hive's root, since changes name no handle.
                std::string lpath = JoinLower("", item.parts);
                std::int64_t id = kRootId;
                bool created = false;
                LONG e = ERROR_SUCCESS;
                switch (ch.kind) {
                    case Change::Kind::CreateKey:
                        e = EnsurePath(c, id, "", item.parts, now, created);
                        break;
                    case Change::Kind::SetValue: {
                        e = EnsurePath(c, id, "", item.parts, now, created);
                        if (e == ERROR_SUCCESS) e = Touch(c, id, now);
                        if (e != ERROR_SUCCESS) break;
                        std::string lname = text::AsciiLowerCopy(ch.valueName);
                        Statement s = c.Get(st::kSetValue);
                        if (!s.ok()) return ERROR_BADDB;
                        s.Bind(1, id).Bind(2, lname).Bind(3, ch.valueName);
                        s.Bind(4, std::int64_t{ch.type})
                            .BindBlob(5, ch.data.data(), ch.data.size());
                        int rc = s.Step();
                        if (rc != SQLITE_DONE) e = c.Error(rc);
                        break;
                    }
                    case Change::Kind::DeleteValue: {
                        // A missing key counts as success, and so does a missing value, since no
                        // changed-row count is checked.
                        e = FindByPath(c, lpath, id);
                        if (e == ERROR_FILE_NOT_FOUND) {
                            e = ERROR_SUCCESS;
                            break;
                        }
                        if (e != ERROR_SUCCESS) break;
                        std::string lname = text::AsciiLowerCopy(ch.valueName);
                        Statement s = c.Get(st::kDeleteValue);
                        if (!s.ok()) return ERROR_BADDB;
                        s.Bind(1, id).Bind(2, lname);
                        int rc = s.Step();
                        if (rc != SQLITE_DONE) e = c.Error(rc);
                        break;
                    }
                    case Change::Kind::DeleteTree:
                        // An empty path here means the hive's root, which DeleteTreeAt refuses
                        // with ERROR_ACCESS_DENIED.
                        e = DeleteTreeAt(c, lpath);
                        break;
                }
                // The first failing change ends the body, and Write rolls back every change to
                // this file.
                if (e != ERROR_SUCCESS) return e;
            }
            return ERROR_SUCCESS;
        });
        // Cleared whether or not the write committed, before the failure check.
        if (deletes) st::ForgetKeyIds();
        if (r != ERROR_SUCCESS) return fail(file, r);
    }
    return ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace tgm
