/*
 * Writes a document through a sibling ".tmp" file renamed onto the path, and reads a file whole in
 * 16 KiB blocks up to a byte limit, reporting failure through *error or nullopt instead of
 * throwing.
 */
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

std::optional<std::string> ReadWhole(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char block[16 * 1024];
    while (text.size() <= limit && in.read(block, sizeof block).gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    // The loop stops only once text passes limit, so it can overshoot by up to a block: with limit
    // 10, a 20 KiB file reads 16384 bytes and is then cut to 11.
    if (text.size() > limit + 1) text.resize(limit + 1);
    return text;
}

}  // namespace tgm::site
