// The download's bar and its summary line, as a person sees them at any terminal width.

#include <gtest/gtest.h>

#include "host/progress.h"

namespace tgm::host {
namespace {

// The bar names the game and never reaches the terminal's last column, however narrow.
TEST(ProgressTest, BarNamesTheGameAndNeverWraps) {
    const ProgressState s{5u << 20, 10u << 20, 2.0};
    for (int columns : {200, 80, 60, 40, 20, 8, 1, 0}) {
        std::string bar = ProgressBar(s, columns, "sample");
        EXPECT_LT(static_cast<int>(bar.size()), std::max(columns, 1)) << columns << ": " << bar;
        if (columns >= 8) {
            EXPECT_EQ(bar.rfind("sample", 0), 0u) << bar;
        }
    }
    std::string wide = ProgressBar(s, 80, "sample");
    EXPECT_EQ(wide.rfind("sample [", 0), 0u) << wide;
    EXPECT_NE(wide.find("]  50%  5.0 MiB / 10.0 MiB"), std::string::npos) << wide;
}

TEST(ProgressTest, SummaryGivesSizeTimeAndAverageRate) {
    EXPECT_EQ(ProgressSummary("sample", {10u << 20, 10u << 20, 4.0}),
              "sample: downloaded 10.0 MiB in 0:04 (2.5 MiB/s on average)");
    EXPECT_EQ(ProgressSummary("tiny", {100, 100, 0.0}), "tiny: downloaded 100 B in 0:00");
}

}  // namespace
}  // namespace tgm::host
