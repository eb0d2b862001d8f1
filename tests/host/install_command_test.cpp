// `tgm install` and `tgm shell` against a site whose installer comes slowly from a test server
// that answers Range requests: Ctrl-C, a killed run continued by the next one, the rate cap,
// and a page's CancelOperation.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/host/demo_world.h"
#include "tests/support/http_server.h"

namespace tgm::test {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
constexpr std::size_t kPadding = 8 * 1024 * 1024;

class InstallCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The demo's sample installer, padded to megabytes after its end, served by our server.
        body_ = ReadFile(world_.path("site/games/sample-setup.exe")) + "\nexit 0\n#" +
                std::string(kPadding, 'x') + "\n";
        WriteFile(world_.path("body"), body_);
        std::string catalog = ReadFile(world_.path("site/demo/catalog.xml"));
        const auto sample = catalog.find("<ID>sample</ID>");
        const auto end = catalog.find("</Game>", sample);
        std::string entry = catalog.substr(sample, end - sample);
        entry = std::regex_replace(entry, std::regex("<URL>[^<]*</URL>"),
                                   "<URL>" + server_.Url("/sample-setup.exe") + "</URL>");
        entry = std::regex_replace(entry, std::regex("<Length>[^<]*</Length>"),
                                   "<Length>" + std::to_string(body_.size()) + "</Length>");
        entry = std::regex_replace(entry, std::regex("<Digest>[^<]*</Digest>"),
                                   "<Digest>" + Sha1(world_.path("body")) + "</Digest>");
        catalog.replace(sample, end - sample, entry);
        server_.Set("/catalog.xml", HttpServer::Response::Text(catalog));
        server_.Set("/productlist.xml",
                    HttpServer::Response::Text(
                        "<Response><Products><Product><ProductName>demo</ProductName><URL>" +
                        server_.Url("/catalog.xml") + "</URL></Product></Products></Response>"));
        Serve(std::chrono::milliseconds(30));
        ASSERT_EQ(world_.RunTgm({"reg", "add", kKey, "/v", "ProductListURL", "/d",
                                 server_.Url("/productlist.xml"), "/f"})
                      .exitCode,
                  0);
    }

    void Serve(std::chrono::milliseconds chunkDelay) {
        auto installer = HttpServer::Response::Text(body_);
        installer.etag = "\"sample-1\"";
        installer.chunkDelay = chunkDelay;
        server_.Set("/sample-setup.exe", installer);
    }

    static std::string Sha1(const std::string& file) {
        RunResult r = test::Run({"/usr/bin/sha1sum", file});
        return r.out.substr(0, 40);
    }

    std::vector<HttpServer::Request> InstallerRequests() const {
        std::vector<HttpServer::Request> found;
        for (const auto& r : server_.Requests())
            if (r.path == "/sample-setup.exe") found.push_back(r);
        return found;
    }

    std::uintmax_t PartialBytes() const {
        std::uintmax_t bytes = 0;
        const stdfs::path folder = world_.path("cache/tgm/partial");
        if (!stdfs::exists(folder)) return 0;
        for (const auto& e : stdfs::directory_iterator(folder))
            if (e.path().extension() != ".validator") bytes += stdfs::file_size(e.path());
        return bytes;
    }

    bool StagingEmpty() const {
        for (const auto& e : stdfs::directory_iterator(world_.path("tmp")))
            if (e.path().filename().string().starts_with("QVM")) return false;
        return true;
    }

    // Starts `tgm install sample` and reads until `lines` progress lines have come (progress and
    // status lines are on its standard error, read here with its output).
    std::unique_ptr<Child> StartInstall(int lines = 1) {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{DemoWorld::Tgm(), "install", "sample", "--productid", "demo"},
            "");
        while (auto line = child->ReadLine(std::chrono::seconds(30)))
            if (line->find('%') != std::string::npos && --lines == 0) break;
        return child;
    }

    static constexpr const char* kKey = "HKLM\\Software\\Quorvane\\TambleGameManager";
    DemoWorld world_;
    HttpServer server_;
    std::string body_;
};

// Ctrl-C stops the download, says where the partial file is and exits 130; a run killed outright
// leaves its partial file too; each next run continues from the bytes kept, with a Range request
// and the first answer's ETag, and the last one installs the game.
TEST_F(InstallCommandTest, AnInterruptedInstallIsContinuedByTheNextRun) {
    auto first = StartInstall();
    ASSERT_EQ(kill(first->pid(), SIGINT), 0);
    std::string out;
    while (auto line = first->ReadLine(std::chrono::seconds(30))) out += *line + "\n";
    EXPECT_EQ(first->Wait(), 130);
    EXPECT_NE(out.find("sample: install cancelled; the partial download stays in " +
                       world_.path("cache") + "/tgm/partial for the next install"),
              std::string::npos)
        << out;
    const std::uintmax_t afterCancel = PartialBytes();
    EXPECT_GT(afterCancel, 0u);
    EXPECT_LT(afterCancel, body_.size());
    EXPECT_TRUE(StagingEmpty());

    auto second = StartInstall(2);  // the first shows the bytes kept
    ASSERT_EQ(kill(second->pid(), SIGKILL), 0);
    second->Wait();
    auto requests = InstallerRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(afterCancel) + "-");
    EXPECT_EQ(requests[1].Header("If-Range"), "\"sample-1\"");
    const std::uintmax_t afterKill = PartialBytes();
    EXPECT_GT(afterKill, afterCancel);

    Serve(std::chrono::milliseconds(0));
    RunResult last = world_.RunTgm({"install", "sample", "--productid", "demo"});
    EXPECT_EQ(last.exitCode, 0) << last.out << last.err;
    EXPECT_NE(last.out.find("sample: installed"), std::string::npos) << last.out;
    requests = InstallerRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].Header("Range"), "bytes=" + std::to_string(afterKill) + "-");
    EXPECT_EQ(PartialBytes(), 0u);
}

// The cap of --limit-rate for one run, and of MaxDownloadRate in the control's settings.
TEST_F(InstallCommandTest, TheRateCapHoldsTheDownload) {
    Serve(std::chrono::milliseconds(0));
    const auto timed = [&](std::vector<std::string> args) {
        const auto start = std::chrono::steady_clock::now();
        RunResult r = world_.RunTgm(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        world_.RunTgm({"uninstall", "sample", "--productid", "demo"});
        return std::chrono::steady_clock::now() - start;
    };
    // Eight MiB at 2 MiB/s: four seconds, less what the socket buffers take at once.
    EXPECT_GT(timed({"install", "sample", "--productid", "demo", "--limit-rate", "2M"}),
              std::chrono::milliseconds(3000));
    ASSERT_EQ(world_.RunTgm({"reg", "add", kKey, "/v", "MaxDownloadRate", "/t", "REG_DWORD", "/d",
                             std::to_string(2 * 1024 * 1024), "/f"})
                  .exitCode,
              0);
    EXPECT_GT(timed({"install", "sample", "--productid", "demo"}), std::chrono::milliseconds(3000));
    RunResult bad = world_.RunTgm({"install", "sample", "--limit-rate", "fast"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--limit-rate"), std::string::npos);
}

// A page cancels a running download (true, then OnError 1); with nothing running, or with a
// game running, CancelOperation answers false.
TEST_F(InstallCommandTest, APageCancelsADownload) {
    auto shell = world_.StartShell({"--productid", "demo"});
    auto ask = [&](int id, const std::string& method, Json params) {
        EXPECT_TRUE(shell->WriteLine(Json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        std::vector<Json> events;
        while (auto line = shell->ReadLine(std::chrono::seconds(30))) {
            Json j = Json::parse(*line);
            if (j.contains("event")) continue;
            return j;
        }
        return Json();
    };
    EXPECT_EQ(ask(1, "CancelOperation", Json::array())["out"], false);
    EXPECT_EQ(ask(2, "InstallGame", Json::array({"sample", true}))["out"], true);
    std::optional<std::string> line;
    while ((line = shell->ReadLine(std::chrono::seconds(30))))
        if (line->find("OnDownloadUpdate") != std::string::npos) break;
    EXPECT_EQ(ask(3, "CancelOperation", Json::array())["out"], true);
    Json error;
    while ((line = shell->ReadLine(std::chrono::seconds(30)))) {
        Json j = Json::parse(*line);
        if (j.value("event", "") == "OnError") {
            error = j;
            break;
        }
    }
    EXPECT_EQ(error["args"], Json::array({1}));
    EXPECT_TRUE(StagingEmpty());
    EXPECT_GT(PartialBytes(), 0u);
    shell->CloseInput();
    EXPECT_EQ(shell->Wait(), 0);
}

}  // namespace
}  // namespace tgm::test
