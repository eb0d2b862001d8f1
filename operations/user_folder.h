#pragma once
// The folder of this user's live state that every process of the user shares: a subfolder of
// the runtime folder (emptied at logout), else of the cache folder.

#include <string>

namespace tgm {

// "<runtime or cache>/tgm/NAME", or empty text when neither folder is known.
std::string UserStateFolder(const char* name);

}  // namespace tgm
