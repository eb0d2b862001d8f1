#include "platform/process/scope.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tgm::process {
namespace {

// A unit name holds at most 255 characters; a game's part is kept well below.
constexpr std::size_t kNameLimit = 64;

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ScopeRunner(const char* runtimeDir, const char* searchPath) {
    if (runtimeDir == nullptr || *runtimeDir != '/' || searchPath == nullptr) return {};
    struct stat st {};
    if (::stat((std::string(runtimeDir) + "/systemd/private").c_str(), &st) != 0) return {};
    std::string_view rest = searchPath;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // Only absolute folders: a game must not start through a runner of the current folder.
        if (folder.starts_with('/')) {
            std::string candidate = std::string(folder) + "/systemd-run";
            if (IsExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

std::string ScopeUnitName(std::string_view name, std::string_view unique) {
    std::string unit = "tgm-game-";
    for (char c : name.substr(0, kNameLimit)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        unit += kept ? c : '_';
    }
    return unit + "-" + std::string(unique) + ".scope";
}

std::vector<std::string> ScopeCommand(const std::string& runner, const std::string& unit,
                                      const std::string& program,
                                      const std::vector<std::string>& arguments) {
    std::vector<std::string> command{runner,      "--user",  "--scope", "--unit=" + unit,
                                     "--collect", "--quiet", "--",      program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace tgm::process
