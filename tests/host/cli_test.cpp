// The `tgm` command's conventions, run as a child process: what it says when the registry
// store can't be read.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/child.h"
#include "tests/support/temp_dir.h"

namespace tgm {
namespace {



class CliTest : public ::testing::Test {
protected:
    test::ScopedRegistryDir reg;
};

// A damaged machine hive is named with what is wrong with it, never taken for a control that
// is not registered or a setting that is not set.
TEST_F(CliTest, DamagedStoreIsNamedNotTakenForMissingSettings) {
    const std::string hive = (reg.dir() / "HKLM.hive").string();
    ASSERT_TRUE(test::WriteFile(hive, std::string(4096, 'x')));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {TGM_BINARY, "games", "--productid", "demo"},
             {TGM_BINARY, "status", "sample", "--productid", "demo"},
             {TGM_BINARY, "data", "get", "k"}}) {
        auto r = test::Run(args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        EXPECT_NE(r.err.find(hive + " is damaged"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not registered"), std::string::npos) << r.err;
    }
    auto info = test::Run({TGM_BINARY, "info"});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_NE(info.out.find("registered:        unknown: The hive file " + hive + " is damaged"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(test::ReadFile(hive), std::string(4096, 'x'));
}

// `tgm register --user` writes the user's own classes, which the merged view shows: the
// control counts as registered without anything written to the machine's hive.
TEST_F(CliTest, RegistersForOneUser) {
    const std::string clsid = "{CC32D4D8-2A0B-4CEB-B105-C9B968379105}";
    auto r = test::Run({TGM_BINARY, "register", "--user"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("for this user"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(reg.dir() / "HKLM.hive"));
    auto user = test::Run({TGM_BINARY, "reg", "query",
                           "HKCU\\Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32"});
    EXPECT_NE(user.out.find("libTambleGameManager.so"), std::string::npos) << user.err;
    auto info = test::Run({TGM_BINARY, "info"});
    EXPECT_NE(info.out.find("registered:        yes"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("control version:"), std::string::npos) << info.out;

    ASSERT_EQ(test::Run({TGM_BINARY, "unregister", "--user"}).exitCode, 0);
    info = test::Run({TGM_BINARY, "info"});
    EXPECT_NE(info.out.find("registered:        no"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace tgm
