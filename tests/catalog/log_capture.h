#pragma once
// Points the process's logger at a fresh folder with every level on, and reads back its lines.

#include <filesystem>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "testing/temp_dir.h"

namespace tgm::test {

class LogCapture {
  public:
    LogCapture() {
        Logger().SetDirectory(dir_.str());
        Logger().SetLevelMask(15);
    }
    ~LogCapture() { Logger().SetLevelMask(0); }

    const TempDir& dir() const { return dir_; }

    // Every line so far without its timestamp and CR LF: " D> text", "*E> text", ...
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            std::string name = entry.path().filename().string();
            if (name.rfind("logs", 0) != 0) continue;
            std::string content = ReadFile(entry.path());
            std::size_t start = 0, end;
            while ((end = content.find("\r\n", start)) != std::string::npos) {
                std::string line = content.substr(start, end - start);
                std::size_t dash = line.find(" - ");
                lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
                start = end + 2;
            }
        }
        return lines;
    }

    // The texts of the Error lines so far.
    std::vector<std::string> Errors() const {
        std::vector<std::string> errors;
        for (const auto& line : Lines())
            if (line.rfind("*E> ", 0) == 0) errors.push_back(line.substr(4));
        return errors;
    }

  private:
    TempDir dir_;
};

}  // namespace tgm::test
