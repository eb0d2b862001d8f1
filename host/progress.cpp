/*
 * Formats download figures for people: byte sizes, durations and percentages, combined into a
 * terminal bar, a plain progress line and a closing summary. Each output is built from a
 * ProgressState. Rate divides done bytes by elapsed seconds, and Figures derives the speed and the
 * time left from that rate. A total of 0 means the size is unknown, which drops the percent, the
 * bar and the time left.
 */
#include "host/progress.h"

#include <algorithm>

#include "platform/base/text.h"

namespace tgm::host {

std::string FormatBytes(std::uint64_t bytes) {
    if (bytes < 1024) return text::Format("%llu B", static_cast<unsigned long long>(bytes));
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    // Division starts at KiB and stops at TiB, however large the value. For example, 1536 bytes
    // gives "1.5 KiB", and 1610612736 bytes gives "1.50 GiB": GiB and TiB get two decimals.
    double v = static_cast<double>(bytes) / 1024;
    int u = 0;
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    return text::Format(u >= 2 ? "%.2f %s" : "%.1f %s", v, units[u]);
}

std::string FormatDuration(double seconds) {
    // 359999 s is 99:59:59, the most this format shows. The value is rounded to the nearest
    // second, so 59.6 becomes "1:00".
    if (seconds < 0 || seconds > 359999) return "--:--";
    long s = static_cast<long>(seconds + 0.5);
    if (s >= 3600) return text::Format("%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return text::Format("%ld:%02ld", s / 60, s % 60);
}

int ProgressPercent(const ProgressState& state) {
    if (state.total == 0) return -1;
    // The result is capped at 100 for when done exceeds total.
    return static_cast<int>(std::min<std::uint64_t>(100, state.done * 100 / state.total));
}

namespace {

double Rate(const ProgressState& state) {
    return state.elapsed > 0 ? static_cast<double>(state.done) / state.elapsed : 0;
}

std::string Figures(const ProgressState& state) {
    const double rate = Rate(state);
    std::string amount = state.total ? FormatBytes(state.done) + " / " + FormatBytes(state.total)
                                     : FormatBytes(state.done);
    std::string speed = rate > 0 ? FormatBytes(static_cast<std::uint64_t>(rate)) + "/s" : "-- B/s";
    double left = -1;
    // The time left stays -1 and prints "--:--" while no speed is known or done already exceeds
    // total.
    if (rate > 0 && state.total >= state.done)
        left = static_cast<double>(state.total - state.done) / rate;
    std::string percent = state.total ? text::Format("%3d%%", ProgressPercent(state)) : "";
    std::string s = percent.empty() ? amount : percent + "  " + amount;
    s += "  " + speed;
    if (state.total) s += "  " + FormatDuration(left) + " left";
    return s;
}

}  // namespace

std::string ProgressBar(const ProgressState& state, int columns, const std::string& game) {
    std::string figures = Figures(state);
    std::string line = game.empty() ? std::string() : game + " ";
    // The last column stays free: a line that reaches it wraps on many terminals.
    const int usable = std::max(columns - 1, 0);
    // The 3 reserves space for "[" and "] " around the bar.
    const int room = usable - static_cast<int>(line.size() + figures.size()) - 3;  // "[", "] "
    // The bar appears only with at least 10 columns to spare and a known total; otherwise only the
    // game and the figures are shown.
    if (room >= 10 && state.total != 0) {
        const int width = std::min(room, 50);
        // For example, a width of 50 at 45% gives 22 '#' (22.5 truncated) and 28 '.'.
        const int filled =
            static_cast<int>(static_cast<double>(width) * ProgressPercent(state) / 100);
        line.append(1, '[').append(filled, '#').append(width - filled, '.').append("] ");
    }
    line += figures;
    // The cut can fall inside the figures on narrow terminals, and a columns value of 1 or less
    // yields an empty line.
    if (static_cast<int>(line.size()) > usable) line.resize(static_cast<std::size_t>(usable));
    return line;
}

std::string ProgressSummary(const std::string& game, const ProgressState& state) {
    std::string s =
        game + ": downloaded " + FormatBytes(state.done) + " in " + FormatDuration(state.elapsed);
    const double rate = Rate(state);
    if (rate > 0) s += " (" + FormatBytes(static_cast<std::uint64_t>(rate)) + "/s on average)";
    return s;
}

std::string ProgressLine(const std::string& game, const ProgressState& state) {
    const double rate = Rate(state);
    std::string s = game;
    if (state.total)
        s.append(text::Format(": %d%% (", ProgressPercent(state)))
            .append(FormatBytes(state.done))
            .append(" of ")
            .append(FormatBytes(state.total));
    else
        s.append(": (").append(FormatBytes(state.done));
    if (rate > 0) s.append(", ").append(FormatBytes(static_cast<std::uint64_t>(rate))).append("/s");
    // This closes the "(" opened by either branch above.
    s.push_back(')');
    return s;
}

}  // namespace tgm::host
