#pragma once
// Clocks and summaries the benchmarks share.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace tgm::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

inline double SecondsSince(Clock::time_point start) { return Seconds(Clock::now() - start); }

// Seconds one call of f takes.
template <class F>
double SecondsOf(F&& f) {
    const auto start = Clock::now();
    f();
    return SecondsSince(start);
}

// The middle sample (the upper one of an even count).
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The sample p of the way (0..1) from the smallest to the largest, rounded down.
inline double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace tgm::bench
