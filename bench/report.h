#pragma once
// The one line every benchmark ends a comparison with, for scripts to read:
//   bench NAME ours=<figure> base=<figure> ratio=<ours/base> unit=<unit>
// A time unit (s, ms, us, ns) is lower-is-better; a rate unit (MB/s, ops/s, lines/s) higher.

#include <cstdio>
#include <string>
#include <vector>

namespace tgm::bench {

inline void Report(const std::string& name, double ours, double base, const std::string& unit) {
    std::printf("bench %s ours=%.6g base=%.6g ratio=%.4f unit=%s\n", name.c_str(), ours, base,
                base != 0 ? ours / base : 0.0, unit.c_str());
    std::fflush(stdout);
}

// True when NAME was asked for on the command line, or nothing was.
inline bool Wanted(int argc, char** argv, const std::string& name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
        if (name == argv[i]) return true;
    return false;
}

}  // namespace tgm::bench
