#pragma once
// The files of a site: an installer's SHA-1 digest as a catalog writes it, and documents
// written whole.

#include <filesystem>
#include <string>

namespace tgm::site {

// The file's SHA-1 digest in lower-case hex; empty when it can't be read.
std::string DigestHex(const std::string& path);

// Writes text to path through a temporary file, so a server never serves half a document;
// false with *error naming the file otherwise.
bool WriteWhole(const std::filesystem::path& path, const std::string& text, std::string* error);

}  // namespace tgm::site
