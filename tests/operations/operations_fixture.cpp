/*
 * Implements the operation-test helpers. NotificationRecorder's hidden window turns each
 * registered message it receives into a Notification appended to seen_; WaitFor and Pump drive
 * that window by pumping the test thread's queue, and Summary and DownloadedBytes read the result.
 * The remaining functions build report-writing scripts and read them back, redirect the logger,
 * hash files with sha1sum and wait for a process to leave /proc.
 */
#include "tests/operations/operations_fixture.h"

#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "catalog/game_record.h"
#include "logging/logger.h"
#include "operations/messages.h"

namespace tgm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

NotificationRecorder::NotificationRecorder() {
    window_ = CreateHiddenWindow([this](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        const char* name = RegisteredMessageName(message);
        Notification n;
        // A message registered as "TambleGameManagerError" is recorded as "Error"; a message with
        // no registered name is recorded as "?".
        n.name = name ? std::string(name).substr(std::string("TambleGameManager").size()) : "?";
        n.wParam = w;
        n.lParam = l;
        // Read through the address now, as the NotifyWindow does when it handles the message.
        if (message == Messages().SetGameInfo && w != 0)
            n.gameId = reinterpret_cast<const GameRecord*>(w)->ID;
        // Appended in arrival order, which Summary keeps.
        seen_.push_back(std::move(n));
        return 0;
    });
}

NotificationRecorder::~NotificationRecorder() { Destroy(); }

void NotificationRecorder::Destroy() {
    // Clearing window_ afterwards lets the destructor call Destroy again after a test already did.
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
}

bool NotificationRecorder::WaitFor(const std::string& name, std::size_t count) {
    auto have = [&] {
        std::size_t n = 0;
        for (const Notification& s : seen_) n += s.name == name;
        return n >= count;
    };
    // At most 600 rounds of 50 ms, about 30 s. The count covers everything seen so far, so
    // WaitFor("UninstallEnd", 2) waits for the second in total.
    for (int i = 0; i < 600 && !have(); ++i) window::PumpFor(50ms);
    return have();
}

void NotificationRecorder::Pump() { window::PumpPending(); }

std::vector<std::string> NotificationRecorder::Summary() const {
    std::vector<std::string> out;
    for (const Notification& n : seen_) {
        std::string text = n.name;
        if (n.name == "SetGameInfo") text += "(" + n.gameId + ")";
        if (n.name == "Error") text += "(" + std::to_string(n.lParam) + ")";
        // Only consecutive duplicates are folded: three DownloadUpdate in a row yield one entry.
        if (n.name == "DownloadUpdate" && !out.empty() && out.back() == text) continue;
        out.push_back(std::move(text));
    }
    return out;
}

std::size_t NotificationRecorder::DownloadedBytes() const {
    std::size_t total = 0;
    for (const Notification& n : seen_)
        if (n.name == "DownloadUpdate") total += n.wParam;
    return total;
}

std::string ReportingBody(const fs::path& report, int exitCode) {
    // The first report line is the working folder from pwd, followed by one bracketed line per
    // argument.
    return "{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + report.string() +
           "'\nexit " + std::to_string(exitCode) + "\n";
}

std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

LogCapture::LogCapture() {
    Logger().SetLevelMask(CLogger::LevelDebug | CLogger::LevelInfo | CLogger::LevelWarn |
                          CLogger::LevelError);
    Logger().SetDirectory(dir_.str());
}

bool LogCapture::Contains(const std::string& text) const {
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        if (ReadFile(entry.path()).find(text) != std::string::npos) return true;
    return false;
}

std::string Sha1Of(const fs::path& file) {
    const std::string command = "sha1sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    // sha1sum prints the digest, a space, then the name; reading exactly 40 bytes keeps just the
    // digest, and a shorter read gives an empty string.
    char digest[41] = {};
    const std::size_t got = fread(digest, 1, 40, pipe);
    pclose(pipe);
    return got == 40 ? std::string(digest, 40) : std::string();
}

bool WaitUntilGone(unsigned long pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    // Polls 2000 times at 10 ms, about 20 s. /proc/<pid> stays while the process is a zombie, so
    // its absence means it was reaped.
    for (int i = 0; i < 2000 && fs::exists(proc); ++i) std::this_thread::sleep_for(10ms);
    return !fs::exists(proc);
}

}  // namespace tgm::test
