/*
 * Reads a description file into a map line by line, trimming spaces, tabs and carriage returns;
 * the first malformed line, or one with an unknown field, stops the read with an error that names
 * the file and line. Line numbers count skipped lines too, so they match the file.
 */
#include "host/site/description.h"

#include <fstream>

namespace tgm::site {
namespace {

std::string Trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

bool ReadDescription(const std::filesystem::path& file, const std::vector<std::string>& known,
                     Description& out, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read " + file.string();
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::size_t equals = line.find('=');
        std::string field = equals == std::string::npos ? "" : Trim(line.substr(0, equals));
        bool isKnown = false;
        for (const auto& k : known) isKnown = isKnown || k == field;
        if (!isKnown) {
            *error = file.string() + ":" + std::to_string(number) +
                     ": expected FIELD=VALUE with a " + "known FIELD, got '" + line + "'";
            return false;
        }
        // Entries go into out as they are read, and out is not cleared first, so a field given
        // twice keeps its last value and a failed read leaves the fields before the bad line.
        out[field] = Trim(line.substr(equals + 1));
    }
    return true;
}

}  // namespace tgm::site
