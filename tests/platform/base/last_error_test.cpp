/*
 * Checks three things: the last-error value is kept per thread, errno codes map to system error
 * codes, and SystemErrorText gives each code's text, or an empty string for an unknown code such
 * as 99999.
 */
#include "platform/base/last_error.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace tgm {
namespace {

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 1;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    // A new thread starts with 0 and never sees the value set on this one.
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(LastError, ErrnoMapsToSystemCodesWithTexts) {
    EXPECT_EQ(ErrorFromErrno(ENOENT), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ErrorFromErrno(EACCES), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SystemErrorText(ERROR_FILE_NOT_FOUND), "No such file or directory");
    EXPECT_EQ(SystemErrorText(ERROR_ACCESS_DENIED), "Permission denied");
    EXPECT_EQ(SystemErrorText(99999), "");
}

}  // namespace
}  // namespace tgm
