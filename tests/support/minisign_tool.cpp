#include "tests/support/minisign_tool.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child.h"

namespace tgm::test {

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

MinisignKey MakeMinisignKey(const std::filesystem::path& folder, const std::string& name) {
    MinisignKey key{folder / (name + ".key"), folder / (name + ".pub"), ""};
    RunResult made = Run({kMinisignTool, "-G", "-W", "-f", "-p", key.publicFile.string(), "-s",
                          key.secret.string()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::istringstream lines(ReadWholeFile(key.publicFile));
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
    return ReadWholeFile(file.string() + ".minisig");
}

}  // namespace tgm::test
