// The demo site's server lets a download be continued: every file carries a strong ETag and
// its Last-Modified date, a Range gets its part while If-Range still names the file, and a
// file that changed comes whole. Driven with curl, a real client, against the real server.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/built_paths.h"
#include "testing/child.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace tgm {
namespace {

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // A header's value; empty when it was not sent.
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class DemoSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(root_ / "games");
        file_ = test::HttpServer::GeneratedBody(100000);
        ASSERT_TRUE(test::WriteFile(root_ / "games/setup.exe", file_));
        server_ = std::make_unique<test::Child>(
            std::vector<std::string>{test::built::kDemoSite, "--root", root_.str()}, "");
        // "tgm-demo-site: serving ROOT at http://127.0.0.1:PORT/"
        const auto line = server_->ReadLine(std::chrono::seconds(20));
        ASSERT_TRUE(line) << "the server said nothing";
        const auto at = line->find("http://");
        ASSERT_NE(at, std::string::npos) << *line;
        url_ = line->substr(at) + "games/setup.exe";
    }

    // One GET (or HEAD) with the given headers; the body goes to a file, which a resumed
    // download (curl's -C -) continues.
    Answer Get(const std::vector<std::string>& headers, const std::string& method = "GET",
               const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv{"/usr/bin/curl", "-sS", "-D", "-", "-o", out_.string()};
        if (method == "HEAD") argv.push_back("-I");
        for (const auto& h : headers) argv.insert(argv.end(), {"-H", h});
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back(url_);
        const auto r = test::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Answer a;
        std::size_t start = 0;
        for (std::size_t end; (end = r.out.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            const std::string line = r.out.substr(start, end - start);
            if (line.starts_with("HTTP/")) {
                a.status = std::stoi(line.substr(line.find(' ') + 1));
            } else if (auto colon = line.find(": "); colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& c : name) c = static_cast<char>(std::tolower(c));
                a.headers[name] = line.substr(colon + 2);
            }
        }
        a.body = test::ReadFile(out_);
        return a;
    }

    test::TempDir root_;
    test::TempDir downloads_;
    std::filesystem::path out_ = downloads_ / "setup.exe";
    std::string file_;
    std::string url_;
    std::unique_ptr<test::Child> server_;
};

TEST_F(DemoSiteTest, ACutDownloadIsContinuedWhileTheFileIsTheSame) {
    const Answer head = Get({}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("accept-ranges"), "bytes");
    EXPECT_EQ(head.Header("content-length"), "100000");
    const std::string etag = head.Header("etag");
    ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    const std::string lastModified = head.Header("last-modified");
    ASSERT_TRUE(lastModified.ends_with(" GMT")) << lastModified;

    // The first 30000 bytes, then the rest from where the file on disk ends.
    const Answer first = Get({"Range: bytes=0-29999"});
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.Header("etag"), etag);
    ASSERT_EQ(first.body, file_.substr(0, 30000));
    const Answer rest = Get({"If-Range: " + etag}, "GET", {"-C", "-"});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.Header("content-range"), "bytes 30000-99999/100000");
    EXPECT_TRUE(rest.body == file_) << "the continued file differs from the server's";

    // Once the file changed, the old validator gets the new file whole.
    const std::string changed = test::HttpServer::GeneratedBody(100000, 7);
    ASSERT_TRUE(test::WriteFile(root_ / "games/setup.exe", changed));
    std::filesystem::remove(out_);
    const Answer again = Get({"Range: bytes=30000-", "If-Range: " + etag});
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.Header("etag"), etag);
    EXPECT_TRUE(again.body == changed);
}

TEST_F(DemoSiteTest, RangesAndValidators) {
    const Answer head = Get({}, "HEAD");
    const std::string etag = head.Header("etag"), date = head.Header("last-modified");
    struct Case {
        std::vector<std::string> headers;
        int status;
        std::string contentRange;  // empty: none
        std::string body;
    };
    const std::vector<Case> cases = {
        {{"Range: bytes=100-"}, 206, "bytes 100-99999/100000", file_.substr(100)},
        {{"Range: bytes=10-19"}, 206, "bytes 10-19/100000", file_.substr(10, 10)},
        {{"Range: bytes=99990-200000"}, 206, "bytes 99990-99999/100000", file_.substr(99990)},
        {{"Range: bytes=-10"}, 206, "bytes 99990-99999/100000", file_.substr(99990)},
        {{"Range: bytes=100-", "If-Range: " + date},
         206,
         "bytes 100-99999/100000",
         file_.substr(100)},
        {{"Range: bytes=100-", "If-Range: \"another\""}, 200, "", file_},
        {{"Range: bytes=100-", "If-Range: W/" + etag}, 200, "", file_},
        {{"Range: bytes=0-1,5-6"}, 200, "", file_},
        {{"Range: lines=1-2"}, 200, "", file_},
        {{"Range: bytes=100000-"}, 416, "bytes */100000", ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(out_);
        const Answer a = Get(c.headers);
        EXPECT_EQ(a.status, c.status) << c.headers[0];
        EXPECT_EQ(a.Header("content-range"), c.contentRange) << c.headers[0];
        EXPECT_TRUE(a.body == c.body) << c.headers[0] << ": " << a.body.size() << " bytes";
    }
}

}  // namespace
}  // namespace tgm
