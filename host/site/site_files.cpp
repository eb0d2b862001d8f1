#include "host/site/site_files.h"

#include <cctype>
#include <fstream>

#include "transfer/sha1.h"

namespace tgm::site {

std::string DigestHex(const std::string& path) {
    std::string report;
    ComputeFileDigestText(path, report);
    std::string hex;
    for (char c : report)
        if (c != ' ') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

bool WriteWhole(const std::filesystem::path& path, const std::string& text, std::string* error) {
    std::filesystem::path partial = path;
    partial += ".tmp";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            *error = "cannot write " + partial.string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) *error = "cannot write " + path.string() + ": " + ec.message();
    return !ec;
}

}  // namespace tgm::site
