/*
 * Writes a /bin/sh script and sets its mode, recording a failed write as a test failure.
 */
#include "tests/support/script_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace tgm::test {

std::filesystem::path WriteScript(const std::filesystem::path& path, const std::string& body,
                                  mode_t mode) {
    EXPECT_TRUE(WriteFile(path, "#!/bin/sh\n" + body));
    chmod(path.c_str(), mode);
    return path;
}

}  // namespace tgm::test
