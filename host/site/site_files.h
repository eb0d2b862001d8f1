#pragma once
// The files of a site: documents written whole, and files read whole.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace tgm::site {

// Writes text to path through a temporary file, so a server never serves half a document;
// false with *error naming the file otherwise.
bool WriteWhole(const std::filesystem::path& path, const std::string& text, std::string* error);

// The file's content, cut one byte past limit so that a larger file shows; nullopt when it
// can't be read.
std::optional<std::string> ReadWhole(const std::filesystem::path& path,
                                     std::size_t limit = std::numeric_limits<std::size_t>::max() -
                                                         1);

}  // namespace tgm::site
