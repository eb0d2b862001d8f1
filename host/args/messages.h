#pragma once
// How a command tells a person that it failed or was misused, on standard error.

#include <string>

namespace tgm::cli {

// Prints "tgm COMMAND: message"; returns 1 for `return Fail(...)`.
int Fail(const char* command, const std::string& message);
// Prints a usage error: what is wrong, then the usage line with a pointer to --help; returns 2.
int UsageError(const char* command, const std::string& message, const char* usage);

}  // namespace tgm::cli
