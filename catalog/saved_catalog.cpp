#include "catalog/saved_catalog.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/fs/kept_files.h"
#include "platform/fs/private_file.h"
#include "platform/fs/staging.h"

namespace tgm {
namespace {

constexpr char kMagic[] = "tgm saved catalog 1";
// Far beyond any catalog a site serves; a bigger file is not ours.
constexpr std::size_t kMaxSavedBytes = 64u << 20;

// An unchanged catalog that this process saved less than this long ago is not written again: a
// bridge loads the catalog for every page, and each write costs a flush to the disk.
constexpr std::int64_t kResaveSeconds = 60 * 60;

struct RecentSave {
    std::size_t digest = 0;  // of the address and the document
    std::int64_t savedAt = 0;
    std::size_t bytes = 0;  // of the file written
};

struct RecentSaves {
    std::mutex lock;
    std::map<std::string, RecentSave> byPath;
};

// Never destroyed: a page's control may still be loading its catalog while the process exits.
RecentSaves& Recent() {
    static auto* const saves = new RecentSaves;
    return *saves;
}

std::string SavedFolder() {
    const std::string cache = fs::UserCacheFolder();
    return cache.empty() ? std::string() : cache + "/tgm/catalogs";
}

// A product's file name: its bytes outside [a-z0-9_-] as %XX, so no name leaves the folder.
std::string FileName(const std::string& productId) {
    std::string name;
    for (unsigned char c : productId) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            name += static_cast<char>(c);
        else
            name += text::Format("%%%02X", c);
    }
    return name + ".catalog";
}

bool OneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// Splits "name value\n" off the front of `rest`.
bool TakeField(std::string_view& rest, std::string_view name, std::string& value) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.size() < name.size() + 1 || line.substr(0, name.size()) != name ||
        line[name.size()] != ' ')
        return false;
    value = std::string(line.substr(name.size() + 1));
    return true;
}

}  // namespace

bool SaveCatalog(const SavedCatalog& saved) {
    const std::string folder = SavedFolder();
    if (folder.empty() || saved.productId.empty() || !OneLine(saved.productId) ||
        !OneLine(saved.catalogUrl)) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return false;
    }
    if (!fs::CreatePrivateFolders(folder) || !fs::IsPrivateFolder(folder)) return false;
    const std::string path = folder + "/" + FileName(saved.productId);
    const std::hash<std::string_view> hash;
    const std::size_t digest = hash(saved.document) * 31 + hash(saved.catalogUrl);
    std::lock_guard guard(Recent().lock);
    auto& recent = Recent().byPath;
    if (const auto it = recent.find(path); it != recent.end()) {
        struct stat st {};
        const RecentSave& last = it->second;
        if (last.digest == digest && saved.savedAt >= last.savedAt &&
            saved.savedAt - last.savedAt < kResaveSeconds && ::lstat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == last.bytes)
            return true;
    }
    const std::string content = std::string(kMagic) + "\nproduct " + saved.productId + "\nurl " +
                                saved.catalogUrl + "\nsaved " + std::to_string(saved.savedAt) +
                                "\n\n" + saved.document;
    if (!fs::ReplaceFilePrivately(path, content)) return false;
    recent[path] = {digest, saved.savedAt, content.size()};
    return true;
}

SavedState FindSavedCatalog(const std::string& productId, std::int64_t now, SavedCatalog& saved) {
    const std::string folder = SavedFolder();
    if (folder.empty() || productId.empty() || !fs::IsPrivateFolder(folder))
        return SavedState::Missing;
    const std::string path = folder + "/" + FileName(productId);
    std::string content;
    if (!fs::ReadSmallFile(path, kMaxSavedBytes, content)) return SavedState::Missing;
    std::string_view rest = content;
    std::string savedAt;
    const std::size_t first = rest.find('\n');
    if (first == std::string_view::npos || rest.substr(0, first) != kMagic)
        return SavedState::Missing;
    rest.remove_prefix(first + 1);
    SavedCatalog found;
    if (!TakeField(rest, "product", found.productId) || !TakeField(rest, "url", found.catalogUrl) ||
        !TakeField(rest, "saved", savedAt) || rest.empty() || rest[0] != '\n' ||
        found.productId != productId)
        return SavedState::Missing;
    rest.remove_prefix(1);
    try {
        found.savedAt = std::stoll(savedAt);
    } catch (...) {
        return SavedState::Missing;
    }
    found.document = std::string(rest);
    saved = std::move(found);
    // A clock set back makes no catalog young again: one from the future counts as expired too.
    const std::int64_t age = now - saved.savedAt;
    if (age < -24 * 60 * 60 || age > kSavedCatalogDays * 24 * 60 * 60) {
        fs::DeleteRegularFile(path);
        return SavedState::Expired;
    }
    return SavedState::Fresh;
}

std::string SavedTime(std::int64_t savedAt) {
    using namespace std::chrono;
    const sys_seconds at{seconds(savedAt)};
    const auto day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss time{at - day};
    return text::Format("%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(time.hours().count()),
                        static_cast<int>(time.minutes().count()));
}

}  // namespace tgm
