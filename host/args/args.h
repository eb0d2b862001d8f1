#pragma once
// A command's arguments: positional words, switches and valued options.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tgm::cli {

// The words after a command's name.
using Args = std::vector<std::string>;

struct ParsedArgs {
    std::vector<std::string> positional;
    std::set<std::string> switches;
    std::map<std::string, std::string> values;
    bool help = false;

    bool Has(const std::string& name) const { return switches.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
};

// Parses args: names in valued take the next word (or "--name=value"), names in switches stand
// alone, "--" ends the options, "-h"/"--help" ask for help. False with *error set for an
// unknown option or a missing value. A word starting with "-" after a positional is still
// taken as an option unless "--" came first.
bool ParseArgs(const Args& args, const std::set<std::string>& valued,
               const std::set<std::string>& switches, ParsedArgs* out, std::string* error);

}  // namespace tgm::cli
