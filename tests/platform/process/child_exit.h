#pragma once
// A child the test started, waited for to its end.

#include <gtest/gtest.h>

#include "platform/process/process.h"

namespace tgm::test {

// Waits for the child to end, closes its handle and gives its exit code.
inline DWORD WaitForExitCode(HPROCESS process) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, INFINITE));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_TRUE(CloseHandle(process));
    return code;
}

}  // namespace tgm::test
