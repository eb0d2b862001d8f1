#pragma once
// The description files of a site's installers: FIELD=VALUE lines beside each installer, read
// by `tgm site make`.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tgm::site {

using Description = std::map<std::string, std::string>;

// Reads FIELD=VALUE lines (blank lines and lines starting with # skipped, spaces around both
// trimmed); false with *error naming the file and line of a line that isn't one or names a
// field not in known.
bool ReadDescription(const std::filesystem::path& file, const std::vector<std::string>& known,
                     Description& out, std::string* error);

}  // namespace tgm::site
