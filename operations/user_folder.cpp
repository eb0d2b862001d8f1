/*
 * Picks the runtime folder, else the cache folder, and appends "/tgm/" and the given name.
 */
#include "operations/user_folder.h"

#include "platform/fs/staging.h"

namespace tgm {

std::string UserStateFolder(const char* name) {
    std::string base = fs::UserRuntimeFolder();
    if (base.empty()) base = fs::UserCacheFolder();
    return base.empty() ? std::string() : base + "/tgm/" + name;
}

}  // namespace tgm
