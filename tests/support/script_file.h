#pragma once
// Shell scripts that tests start as programs: installers, games, scope runners.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tgm::test {

// Writes "#!/bin/sh\n" + body to path with the given mode (executable by default), expecting
// the write to succeed; returns the path.
std::filesystem::path WriteScript(const std::filesystem::path& path, const std::string& body,
                                  mode_t mode = 0755);

}  // namespace tgm::test
