#pragma once
// Surroundings of the operation tests: a hidden window of the test thread that records every
// notification in order, small shell-script games and installers named *.exe, and the log.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/window/window.h"
#include "testing/temp_dir.h"
#include "tests/support/script_file.h"

namespace tgm::test {

// One notification as it reached the window: the message's name without the module prefix
// ("SetGameInfo", "Error", ...), its parameters, and for SetGameInfo the ID of the record its
// wParam pointed at when it was handled.
struct Notification {
    std::string name;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::string gameId;
};

class NotificationRecorder {
  public:
    NotificationRecorder();
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    HWND window() const { return window_; }
    // Pumps the test thread's queue until `count` notifications named `name` have arrived in
    // all, or gives up after a generous bound; true when they came.
    bool WaitFor(const std::string& name, std::size_t count = 1);
    // Delivers what waits now.
    void Pump();
    // The notifications so far, one text each: "SetGameInfo(ID)", "Error(5)", and the bare name
    // for the others; a run of DownloadUpdate is written once.
    std::vector<std::string> Summary() const;
    // The sum of the wParams of every DownloadUpdate.
    std::size_t DownloadedBytes() const;
    const std::vector<Notification>& all() const { return seen_; }
    void Destroy();

  private:
    HWND window_ = nullptr;
    std::vector<Notification> seen_;
};

// A script body that writes its working folder and then each argument as "[arg]", one a line,
// to `report`, and exits with `exitCode`.
std::string ReportingBody(const std::filesystem::path& report, int exitCode = 0);

// The lines of a report written by a ReportingBody script.
std::vector<std::string> ReadLines(const std::filesystem::path& file);

// Points the process-wide logger at a fresh folder with every level on; Contains tells whether
// any log line holds the text.
class LogCapture {
  public:
    LogCapture();
    bool Contains(const std::string& text) const;

  private:
    TempDir dir_;
};

// The SHA-1 of a file as 40 hexadecimal digits, computed by the system's sha1sum.
std::string Sha1Of(const std::filesystem::path& file);

// Polls until the process is gone (ended and reaped), within a generous bound.
bool WaitUntilGone(unsigned long pid);

}  // namespace tgm::test
