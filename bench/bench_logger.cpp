// The daily logger against a bare loop of one write(2) per line on the same file.
//   logger-lines    one thread: lines/s through CLogger vs the raw loop
//   logger-threads  eight threads at once, then a check that the file holds only whole lines

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "logging/log_time.h"
#include "logging/logger.h"
#include "platform/fs/fs.h"

namespace {

using tgm::bench::Clock;
using tgm::bench::Median;
using tgm::bench::SecondsSince;

constexpr int kLines = 200000;
constexpr int kRounds = 5;
constexpr int kThreads = 8;

std::string Message(int thread, int i) {
    return "Download update for game demo-" + std::to_string(thread) + ": " + std::to_string(i) +
           " of 4194304 bytes";
}

// The bytes the logger writes for the message, formed once, so the baseline pays only for
// the system call.
std::string RawLine(const std::string& message) {
    char stamp[tgm::logging::kTimestampLength];
    tgm::logging::FormatTimestamp(tgm::logging::LocalNow(), stamp);
    return std::string(stamp, sizeof stamp) + " -  I> " + message + "\r\n";
}

// Lines per second of `threads` threads each writing `lines` lines.
template <typename Write>
double Rate(int threads, int lines, Write write) {
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) write(t, i);
        });
    for (auto& w : workers) w.join();
    return threads * lines / SecondsSince(start);
}

// Runs ours and the baseline in turns and reports the medians.
void Compare(const std::string& name, const std::string& folder, int threads) {
    const std::string path = folder + "/" + tgm::logging::DailyFileName(tgm::logging::LocalNow());
    const int perThread = kLines / threads;
    // Messages are formed up front in both runs: only the logging is measured.
    std::vector<std::vector<std::string>> messages(threads), raw(threads);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i) {
            messages[t].push_back(Message(t, i));
            raw[t].push_back(RawLine(messages[t].back()));
        }

    std::vector<double> ours, base;
    for (int round = 0; round < kRounds; ++round) {
        tgm::fs::DeleteFile(path);
        {
            tgm::CLogger log;
            log.SetDirectory(folder);
            log.SetLevelMask(tgm::CLogger::LevelInfo);
            ours.push_back(
                Rate(threads, perThread, [&](int t, int i) { log.Info(messages[t][i]); }));
        }
        tgm::fs::DeleteFile(path);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        base.push_back(Rate(threads, perThread, [&](int t, int i) {
            if (write(fd, raw[t][i].data(), raw[t][i].size()) < 0) std::perror("write");
        }));
        close(fd);
    }
    tgm::bench::Report(name, Median(ours), Median(base), "lines/s");
}

// Every line of the file the logger wrote in the last round of `threads` threads must be
// whole, and each thread's lines must be in order.
bool CheckWholeLines(const std::string& folder, int threads) {
    const std::string path = folder + "/" + tgm::logging::DailyFileName(tgm::logging::LocalNow());
    tgm::fs::DeleteFile(path);
    const int perThread = kLines / threads;
    {
        tgm::CLogger log;
        log.SetDirectory(folder);
        log.SetLevelMask(tgm::CLogger::LevelInfo);
        Rate(threads, perThread, [&](int t, int i) { log.Info(Message(t, i)); });
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<int> next(threads, 0);
    std::string line;
    int lines = 0, torn = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        line.push_back(static_cast<char>(c));
        if (c != '\n') continue;
        ++lines;
        int thread = -1, number = -1;
        const std::size_t body = tgm::logging::kTimestampLength;
        bool ok = line.size() > body + 9 && line.compare(body, 7, " -  I> ") == 0 &&
                  line.compare(line.size() - 2, 2, "\r\n") == 0 &&
                  std::sscanf(line.c_str() + body + 7, "Download update for game demo-%d: %d of",
                              &thread, &number) == 2 &&
                  thread >= 0 && thread < threads && number == next[thread];
        if (ok)
            ++next[thread];
        else
            ++torn;
        line.clear();
    }
    std::fclose(f);
    tgm::fs::DeleteFile(path);
    bool whole = torn == 0 && line.empty() && lines == threads * perThread;
    std::printf("check logger-threads lines=%d torn=%d %s\n", lines, torn + !line.empty(),
                whole ? "whole" : "BROKEN");
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    if (!tgm::fs::CreateTempFolder("tgm-bench-", folder)) {
        std::fprintf(stderr, "bench_logger: no temporary folder\n");
        return 1;
    }
    int status = 0;
    if (tgm::bench::Wanted(argc, argv, "logger-lines")) Compare("logger-lines", folder, 1);
    if (tgm::bench::Wanted(argc, argv, "logger-threads")) {
        if (!CheckWholeLines(folder, kThreads)) status = 1;
        Compare("logger-threads", folder, kThreads);
    }
    tgm::fs::RemoveFolder(folder);
    return status;
}
