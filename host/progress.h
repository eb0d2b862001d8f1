#pragma once
// Download progress for people: a one-line bar for terminals, plain lines for logs and pipes.

#include <cstdint>
#include <string>

namespace tgm::host {

// "512 B", "4.0 KiB", "12.3 MiB", "1.50 GiB".
std::string FormatBytes(std::uint64_t bytes);
// "0:07", "12:05", "1:02:03"; "--:--" when unknown (negative).
std::string FormatDuration(double seconds);

struct ProgressState {
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0: unknown
    double elapsed = 0;       // seconds since the download began
};

// The bar, named after the game when one is given, cut to fit within columns - 1 (so it never
// wraps; only the figures are shown when the bar has no room):
// "sample [#########.........]  45%  4.5 MiB / 10.0 MiB  1.2 MiB/s  0:04 left"
std::string ProgressBar(const ProgressState& state, int columns, const std::string& game = {});
// The line that ends a download: "sample: downloaded 10.0 MiB in 0:04 (2.5 MiB/s on average)".
std::string ProgressSummary(const std::string& game, const ProgressState& state);
// "sample: 45% (4.5 MiB of 10.0 MiB, 1.2 MiB/s)"
std::string ProgressLine(const std::string& game, const ProgressState& state);
// Percent done, 0 to 100; -1 when the total is unknown.
int ProgressPercent(const ProgressState& state);

}  // namespace tgm::host
