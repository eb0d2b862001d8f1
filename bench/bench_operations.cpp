// Game operations against bare baselines, same run:
//   launch-overhead      synchronous LaunchGame of a trivial executable, call to return, against
//                        posix_spawn + waitpid of the same file (mean per launch)
//   notify-latency-p50   PostMessageA on a worker thread to the window procedure on the owner
//   notify-latency-p99   thread, against a mutex + condition-variable queue between two threads

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "catalog/game_record.h"
#include "operations/process_manager.h"
#include "platform/window/window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tgm::bench::Clock;
using tgm::bench::Micros;
using tgm::bench::Percentile;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void LaunchOverhead() {
    char pattern[] = "/tmp/tgm-bench-ops-XXXXXX";
    if (!mkdtemp(pattern)) return;
    const fs::path dir = pattern;
    const fs::path exe = dir / "trivial.exe";
    fs::copy_file("/bin/true", exe);

    tgm::HWND window = tgm::CreateHiddenWindow(
        [](tgm::HWND, tgm::UINT, tgm::WPARAM, tgm::LPARAM) -> tgm::LRESULT { return 0; });
    tgm::CProcessManager manager(window);
    tgm::GameRecord game;
    game.ID = "bench";

    auto ours = [&] {
        const auto start = Clock::now();
        manager.LaunchGame(game, exe.string(), "", false);
        const auto took = Clock::now() - start;
        tgm::window::PumpPending();
        return took;
    };
    auto base = [&] {
        const std::string path = exe.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const auto start = Clock::now();
        pid_t pid;
        int status;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0)
            waitpid(pid, &status, 0);
        return Clock::now() - start;
    };
    constexpr int kRounds = 400;
    for (int i = 0; i < 20; ++i) ours(), base();  // warm-up
    Clock::duration oursTotal{}, baseTotal{};
    // Interleaved, so that drift of the machine's load touches both alike.
    for (int i = 0; i < kRounds; ++i) {
        oursTotal += ours();
        baseTotal += base();
    }
    tgm::DestroyWindow(window);
    fs::remove_all(dir);
    tgm::bench::Report("launch-overhead", Micros(oursTotal) / kRounds, Micros(baseTotal) / kRounds,
                       "us");
}

constexpr int kMessages = 20000;

// One message in flight at a time, so each sample is the hand-over itself, not time spent
// queued behind others. The two hand-overs alternate message by message between the same two
// threads, so that bursts of load on the machine touch both alike.
void NotifyLatency(int argc, char** argv) {
    std::vector<double> ours, base;
    ours.reserve(kMessages);
    base.reserve(kMessages);
    std::atomic<int> windowHandled{0}, queueHandled{0};
    tgm::HWND window = tgm::CreateHiddenWindow([&](tgm::HWND, tgm::UINT, tgm::WPARAM sentAt,
                                                   tgm::LPARAM) -> tgm::LRESULT {
        ours.push_back(static_cast<double>(NowNs() - static_cast<std::int64_t>(sentAt)) / 1000.0);
        windowHandled.fetch_add(1, std::memory_order_release);
        return 0;
    });
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::int64_t> queue;

    std::thread poster([&] {
        auto waitFor = [](std::atomic<int>& handled, int count) {
            while (handled.load(std::memory_order_acquire) < count) std::this_thread::yield();
        };
        for (int i = 0; i < kMessages; ++i) {
            tgm::PostMessageA(window, 0xC0DE, static_cast<tgm::WPARAM>(NowNs()), 0);
            waitFor(windowHandled, i + 1);
            {
                std::lock_guard lock(mutex);
                queue.push_back(NowNs());
            }
            ready.notify_one();
            waitFor(queueHandled, i + 1);
        }
    });
    for (int i = 0; i < kMessages; ++i) {
        while (windowHandled.load(std::memory_order_acquire) <= i)
            tgm::window::PumpFor(std::chrono::milliseconds(100));
        std::int64_t sentAt;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return !queue.empty(); });
            sentAt = queue.front();
            queue.pop_front();
        }
        base.push_back(static_cast<double>(NowNs() - sentAt) / 1000.0);
        queueHandled.fetch_add(1, std::memory_order_release);
    }
    poster.join();
    tgm::DestroyWindow(window);

    // The first messages warm both paths up.
    ours.erase(ours.begin(), ours.begin() + kMessages / 20);
    base.erase(base.begin(), base.begin() + kMessages / 20);
    if (tgm::bench::Wanted(argc, argv, "notify-latency-p50"))
        tgm::bench::Report("notify-latency-p50", Percentile(ours, 0.50), Percentile(base, 0.50),
                           "us");
    if (tgm::bench::Wanted(argc, argv, "notify-latency-p99"))
        tgm::bench::Report("notify-latency-p99", Percentile(ours, 0.99), Percentile(base, 0.99),
                           "us");
}

}  // namespace

int main(int argc, char** argv) {
    if (tgm::bench::Wanted(argc, argv, "launch-overhead")) LaunchOverhead();
    if (tgm::bench::Wanted(argc, argv, "notify-latency-p50") ||
        tgm::bench::Wanted(argc, argv, "notify-latency-p99"))
        NotifyLatency(argc, argv);
    return 0;
}
