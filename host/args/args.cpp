/*
 * Splits a command's words into positional words, switches and valued options, with "--" and help
 * handled, and looks up option values afterwards. Parsing stops at the first error, with the
 * message in *error.
 */
#include "host/args/args.h"

namespace tgm::cli {

std::optional<std::string> ParsedArgs::Value(const std::string& name) const {
    // An option that is absent gives nullopt; one given as "--name=" gives an empty string.
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

bool ParseArgs(const Args& args, const std::set<std::string>& valued,
               const std::set<std::string>& switches, ParsedArgs* out, std::string* error) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is positional, and so is every word after "--".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out->positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            out->help = true;
        } else if (valued.count(a)) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            // The next word is taken even if it starts with '-': "--port --x" gives --port the
            // value "--x". A repeated option keeps its last value.
            out->values[a] = args[++i];
        } else if (auto eq = a.find('=');
                   eq != std::string::npos && valued.count(a.substr(0, eq))) {
            out->values[a.substr(0, eq)] = a.substr(eq + 1);
        } else if (switches.count(a)) {
            out->switches.insert(a);
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

}  // namespace tgm::cli
