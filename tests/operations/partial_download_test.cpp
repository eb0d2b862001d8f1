// The download of an install through the user's cache of partial files: which folder may hold
// them, what the catalog's length decides beside its digest, and the disk a kept file holds.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "operations/process_manager.h"
#include "testing/http_server.h"
#include "tests/operations/operations_fixture.h"

namespace tgm {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::NotificationRecorder;
using test::TempDir;

// Staging and the cache in a temporary folder of this program's own, set before any thread starts.
class PartialEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        tmp_ = std::make_unique<TempDir>();
        setenv("TMPDIR", tmp_->str().c_str(), 1);
        setenv("XDG_CACHE_HOME", (tmp_->path() / "cache").c_str(), 1);
    }
    void TearDown() override { tmp_.reset(); }
    static fs::path Partials() { return tmp_->path() / "cache" / "tgm" / "partial"; }

  private:
    static inline std::unique_ptr<TempDir> tmp_;
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PartialEnvironment);

class PartialDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(PartialEnvironment::Partials());
        fs::create_directories(PartialEnvironment::Partials());
        fs::permissions(PartialEnvironment::Partials(), fs::perms::owner_all);
    }

    // A game whose installer is `body`, with its digest when `digested`.
    GameRecord Game(const std::string& id, const std::string& body, bool digested) {
        server_.Set("/" + id + "/setup.exe", HttpServer::Response::Text(body));
        GameRecord g;
        g.ID = id;
        g.URL = server_.Url("/" + id + "/setup.exe");
        g.Length = static_cast<DWORD>(body.size());
        if (digested) {
            test::WriteFile(dir_ / "body", body);
            g.Digest = test::Sha1Of(dir_ / "body");
        }
        return g;
    }

    TempDir dir_;
    HttpServer server_;
    NotificationRecorder events_;
    CProcessManager manager_{events_.window()};
};

// A partial folder others may write to, or one inside a folder others may write to, is not used:
// one Error line names it, the installer downloads straight into its staging folder and installs,
// and nothing in the folder is written, followed or removed.
TEST_F(PartialDownloadTest, AFolderOthersMayWriteToIsNotUsed) {
    const fs::path partials = PartialEnvironment::Partials();
    for (const fs::path& open : {partials, partials.parent_path()}) {
        SCOPED_TRACE(open);
        SetUp();
        fs::permissions(open, fs::perms::all);
        const fs::path planted = partials / "aged";
        test::WriteFile(planted, "another user's file");
        fs::last_write_time(planted, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
        test::LogCapture log;
        const std::size_t before = server_.RequestCount();
        const GameRecord g = Game("shared", "#!/bin/sh\nexit 0\n", true);
        EXPECT_TRUE(manager_.InstallGame(g, false));
        EXPECT_TRUE(
            log.Contains("The folder " + partials.string() + " is not private to this user"));
        EXPECT_EQ(server_.RequestCount(), before + 1);
        EXPECT_TRUE(fs::exists(planted));
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(partials)) entries += e.path() != planted;
        EXPECT_EQ(entries, 0u);
        fs::permissions(open, fs::perms::owner_all);
    }
}

// Beside a digest the catalog's length is no bound: an installer longer or shorter than it
// installs, with a warning naming the stale length. Without a digest a shorter body is a failed
// download (error 1), and the installer never runs.
TEST_F(PartialDownloadTest, TheDigestDecidesOverAStaleLength) {
    const std::string body = "#!/bin/sh\nexit 0\n# padding to a few bytes more\n";
    struct Case {
        const char* id;
        bool digested;
        long lengthOffBy;
        bool installs;
    } cases[] = {
        {"longer", true, -10, true}, {"shorter", true, 10, true}, {"undigested", false, 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        test::LogCapture log;
        GameRecord g = Game(c.id, body, c.digested);
        g.Length = static_cast<DWORD>(static_cast<long>(body.size()) + c.lengthOffBy);
        EXPECT_EQ(manager_.InstallGame(g, false), c.installs);
        const std::string warning = "The catalog's Length for " + g.URL + " is " +
                                    std::to_string(g.Length) + " bytes; the server sent " +
                                    std::to_string(body.size()) + ".";
        EXPECT_EQ(log.Contains(warning), c.installs);
        if (!c.installs) {
            EXPECT_TRUE(log.Contains("The server sent " + std::to_string(body.size()) +
                                     " bytes of the " + std::to_string(g.Length) + " expected."));
        }
    }
}

// A partial file that a killed run left holding the space it reserved gives it back at the next
// install, and keeps its bytes.
TEST_F(PartialDownloadTest, AKeptPartialGivesBackTheSpaceAKilledRunReserved) {
    const fs::path kept = PartialEnvironment::Partials() / "kept";
    test::WriteFile(kept, std::string(100000, 'x'));
    {
        const int fd = open(kept.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 100000, 64 * 1024 * 1024), 0);
        close(fd);
    }
    EXPECT_TRUE(manager_.InstallGame(Game("other", "#!/bin/sh\nexit 0\n", true), false));
    struct stat st {};
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100000);
    EXPECT_LE(st.st_blocks * 512, st.st_size + 64 * 1024) << st.st_blocks << " blocks";
}

}  // namespace
}  // namespace tgm
