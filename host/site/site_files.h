#pragma once
// The files of a site: documents written whole.

#include <filesystem>
#include <string>

namespace tgm::site {

// Writes text to path through a temporary file, so a server never serves half a document;
// false with *error naming the file otherwise.
bool WriteWhole(const std::filesystem::path& path, const std::string& text, std::string* error);

}  // namespace tgm::site
