/*
 * Drives the minisign command-line tool to make key pairs, sign files and verify them; each call
 * runs the tool as a child process and reads back what it wrote. Failures to make a key or sign
 * are recorded as test failures without stopping the test, while MinisignVerify returns the run's
 * result for the test to judge.
 */
#include "tests/support/minisign_tool.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child.h"
#include "testing/temp_dir.h"

namespace tgm::test {

MinisignKey MakeMinisignKey(const std::filesystem::path& folder, const std::string& name,
                            const std::string& password) {
    MinisignKey key{folder / (name + ".key"), folder / (name + ".pub"), ""};
    const std::vector<std::string> make = {
        kMinisignTool, "-G", "-f", "-p", key.publicFile.string(), "-s", key.secret.string()};
    std::vector<std::string> argv = make;
    if (password.empty()) {
        argv.push_back("-W");
    } else {
        // Without a terminal the tool reads the password and its repetition from its input.
        argv = {"/bin/sh", "-c", "printf '%s\\n%s\\n' \"$0\" \"$0\" | \"$@\"", password};
        argv.insert(argv.end(), make.begin(), make.end());
    }
    RunResult made = Run(argv);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    // A .pub file's first line is the comment; the second, the key, is what publicLine keeps.
    std::istringstream lines(ReadFile(key.publicFile));
    std::getline(lines, key.publicLine);  // the untrusted comment
    std::getline(lines, key.publicLine);
    return key;
}

std::string MinisignSign(const MinisignKey& key, const std::filesystem::path& file,
                         const std::string& trustedComment, bool legacy) {
    std::vector<std::string> argv = {kMinisignTool, "-S",          "-s", key.secret.string(),
                                     "-m",          file.string(), "-t", trustedComment};
    if (legacy) argv.push_back("-l");
    RunResult made = Run(argv);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return ReadFile(file.string() + ".minisig");
}

RunResult MinisignVerify(const MinisignKey& key, const std::filesystem::path& file) {
    return Run({kMinisignTool, "-V", "-p", key.publicFile.string(), "-m", file.string()});
}

}  // namespace tgm::test
