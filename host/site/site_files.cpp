#include "host/site/site_files.h"

#include <fstream>

namespace tgm::site {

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
