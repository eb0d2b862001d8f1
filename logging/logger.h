#pragma once
// The process-wide daily log: one text file per day, lines of the form
// "Sun Nov 05 01:07:09 PM - I> text\r\n", written at the levels the mask enables.
//
// Any thread may log. SetDirectory runs on a control's thread. The logger never reports a
// failure: a line that can't be written is lost.
//
// A day's file stops growing at 64 MiB (kFileLimit): the logger that finds it full writes one
// Warn line saying so, and from then on no logger of any process appends to it that day. The
// size is read from the file itself before each line, so processes sharing the file agree.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/base/unique_fd.h"
#include "platform/base/win_types.h"

namespace tgm {

class CLogger {
  public:
    enum Level : DWORD { LevelDebug = 1, LevelInfo = 2, LevelWarn = 4, LevelError = 8 };

    static constexpr std::uint64_t kFileLimit = 64u << 20;

    CLogger();
    virtual ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    void Debug(const std::string& message);
    void Info(const std::string& message);
    void Warn(const std::string& message);
    void Error(const std::string& message);

    // Stores the directory (empty: the running executable's folder), closes the open file and
    // opens today's file there, then purges old files.
    void SetDirectory(const std::string& path);
    void SetLevelMask(DWORD mask);

  private:
    friend CLogger& Logger();

    // The helpers below run with lock_ held.
    void Open();
    void Purge(const std::string& folder, const std::string& keepName);
    void CloseFile();
    void WriteLine(DWORD level, const std::string& message);
    // Whether a line may still go to the open file; on first finding it full, writes the Warn
    // line unless a logger (of this or another process) already ended the file with it.
    bool HasRoom();
    bool EndsWithFullNotice(std::uint64_t size) const;

    UniqueFd file_;      // empty before the first open and after a failed one
    std::string path_;   // of the file last opened
    bool full_ = false;  // the open file reached kFileLimit
    // The file's size as last looked up, and the bytes this logger wrote since: looking the
    // size up costs as much as writing a line, so it is done only now and then (HasRoom).
    std::uint64_t sizeSeen_ = 0;
    std::uint64_t writtenSince_ = 0;
    bool sizeKnown_ = false;
    std::atomic<DWORD> levelMask_{0};
    int maxLogFiles_ = 5;
    std::string directory_;
    // A failed open counts as an open: lines are dropped until the next SetDirectory.
    bool opened_ = false;
    // Keeps each line whole and in call order, and keeps SetDirectory from closing the file
    // under another thread's write.
    std::mutex lock_;
};

// The one logger of the process, alive from the module's load to its unload.
CLogger& Logger();

}  // namespace tgm
