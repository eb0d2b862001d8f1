// The line protocol codec, the operation tracker, progress texts and the line reader.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/io.h"
#include "host/progress.h"
#include "hosting/operation.h"
#include "hosting/wire.h"

namespace tgm::host {
namespace {

namespace wire = hosting::wire;
using hosting::OperationTracker;

using Json = nlohmann::json;
using wire::Value;

// The id of a request as the codec keeps it: the value's JSON text.
wire::RequestId Id(const Json& value) { return {value.dump()}; }

// Each JSON parameter becomes a Value: strings as UTF-8 bytes after JSON escapes are decoded,
// booleans, integers as int32_t and null as monostate; 2147483647, the largest int32_t, is still
// accepted.
TEST(WireTest, RequestParamsBecomeAutomationScalars) {
    auto p = wire::ParseRequest(
        R"({"id":"a7","method":"LaunchGameParams","params":["sample","-x \u00e9",true,-1,null,2147483647]})");
    // ASSERT because the lines below dereference p.request.
    ASSERT_TRUE(p.request) << p.error;
    // Id keeps the JSON text, quotes included, so the string id "a7" and a number id stay
    // distinct: Id("a7") dumps as "\"a7\"" while Id(7) dumps as "7".
    EXPECT_EQ(p.request->id, Id("a7"));
    EXPECT_EQ(p.request->method, "LaunchGameParams");
    std::vector<Value> want{
        std::string("sample"), std::string("-x \xc3\xa9"), true,
        std::int32_t{-1},      std::monostate{},           std::int32_t{2147483647}};
    EXPECT_EQ(p.request->params, want);

    // Without params, and with params null, there are none; a missing id reads as null.
    auto bare = wire::ParseRequest(R"({"method":"productid"})");
    ASSERT_TRUE(bare.request);
    EXPECT_TRUE(bare.request->params.empty());
    // A missing id compares equal to Id(nullptr), whose dump is "null".
    EXPECT_EQ(bare.request->id, Id(nullptr));
}

// Once the line is a JSON object the error carries its id, even a non-scalar one like [9]; text
// that is not JSON, or not an object, gives a null id. 2147483648 and -2147483649 lie one past
// each end of int32_t and are refused. Parameters are numbered from 1. The last line holds a byte
// 0xFF inside a string, which makes the whole line invalid JSON, so even id 11 is lost.
TEST(WireTest, MalformedRequestsGiveAClearErrorAndKeepTheId) {
    struct Case {
        const char* line;
        const char* id;  // JSON of the id expected in the error, "null" when none
        const char* words;
    } cases[] = {
        {"not json", "null", "not valid JSON"},
        {"", "null", "not valid JSON"},
        {"[1,2]", "null", "must be a JSON object"},
        {R"({"id":3})", "3", "names no \"method\""},
        {R"({"id":4,"method":17})", "4", "non-empty string"},
        {R"({"id":5,"method":""})", "5", "non-empty string"},
        {R"({"id":6,"method":"GetGameStatus","params":"sample"})", "6", "must be an array"},
        {R"({"id":7,"method":"GetGameStatus","params":[1.5]})", "7",
         "parameter 1 of GetGameStatus"},
        {R"({"id":8,"method":"SetData","params":["k",{"a":1}]})", "8", "parameter 2 of SetData"},
        {R"({"id":[9],"method":"X","params":[2147483648]})", "[9]", "32-bit"},
        {R"({"id":10,"method":"X","params":[-2147483649]})", "10", "32-bit"},
        {"{\"id\":11,\"method\":\"X\",\"params\":[\"\xff\"]}", "null", "not valid JSON"},
    };
    for (const auto& c : cases) {
        auto p = wire::ParseRequest(c.line);
        EXPECT_FALSE(p.request) << c.line;
        // Parsing the expected id text and dumping it again gives the same text the codec keeps,
        // so "null" compares equal to Id(nullptr).
        EXPECT_EQ(p.id, Id(Json::parse(c.id))) << c.line;
        EXPECT_NE(p.error.find(c.words), std::string::npos) << c.line << " -> " << p.error;
    }
}

TEST(WireTest, NestingDeeperThan64IsRefusedBeforeAnythingIsBuilt) {
    // nested(n) is n '[' followed by n ']', an array n levels deep.
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The deep part in the params, and in the id itself (copying a deep id crashed the shell).
    struct Case {
        std::string line;
        Json id;
    } cases[] = {
        {R"({"id":1,"method":"X","params":)" + nested(100000) + "}", Json(1)},
        {R"({"method":"X","id":"a","params":[)" + nested(63) + "]}", Json("a")},
        {R"({"id":)" + nested(100000) + R"(,"method":"X"})", Json()},
        {R"({"id":2,"x":)" + std::string(100000, '['), Json(2)},  // deep and unfinished
    };
    for (const auto& c : cases) {
        auto p = wire::ParseRequest(c.line);
        EXPECT_FALSE(p.request) << c.line.substr(0, 40);
        EXPECT_EQ(p.id, Id(c.id)) << c.line.substr(0, 40);
        // The exact text shows depth is checked before any other error can be reported.
        EXPECT_EQ(p.error, "the request is nested deeper than 64 levels") << c.line.substr(0, 40);
    }
    // 64 levels in all (the request object, its params, 62 more) are still read.
    auto p = wire::ParseRequest(R"({"id":3,"method":"X","params":[)" + nested(62) + "]}");
    EXPECT_FALSE(p.request);
    EXPECT_NE(p.error.find("parameter 1 of X is array"), std::string::npos) << p.error;
}

TEST(WireTest, TextHoldingNulIsRefusedNamingWhere) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {R"({"id":1,"method":"GetControlVersion\u0000x"})", "\"method\" holds a NUL character"},
        {R"({"id":2,"method":"SetData","params":["k\u0000tail","v"]})",
         "parameter 1 of SetData holds a NUL character, which would cut the text short"},
        {R"({"id":3,"method":"LaunchGameParams","params":["sample","a\u0000b",true]})",
         "parameter 2 of LaunchGameParams holds a NUL character, which would cut the text short"},
    };
    for (const auto& c : cases) {
        auto p = wire::ParseRequest(c.line);
        EXPECT_FALSE(p.request) << c.line;
        EXPECT_EQ(p.error, c.error) << c.line;
        EXPECT_NE(p.id, Id(nullptr)) << c.line;
    }
}

TEST(WireTest, HelloNamesProtocolAndVersions) {
    // Keys come out in alphabetical order; the second argument goes under "control", the first
    // under "version", and protocol is 1.
    EXPECT_EQ(wire::FormatHello("1.2.0.13", "1.2.0.0013"),
              R"({"hello":{"control":"1.2.0.0013","protocol":1,"version":"1.2.0.13"}})");
}

// Each outgoing message must be a single line, so the "\n" inside text is written as an escape;
// keys are sorted, and an empty id is written as null.
TEST(WireTest, OutgoingLinesAreSingleLineJson) {
    EXPECT_EQ(wire::FormatResponse(Id(1), -2147467263, std::string("a\nb")),
              R"({"hr":-2147467263,"id":1,"out":"a\nb"})");
    EXPECT_EQ(wire::FormatResponse(Id("x"), 1, std::monostate{}),
              R"({"hr":1,"id":"x","out":null})");
    EXPECT_EQ(wire::FormatEvent("OnDownloadUpdate", {std::string("sample"), 4096, 10000}),
              R"({"args":["sample",4096,10000],"event":"OnDownloadUpdate"})");
    EXPECT_EQ(wire::FormatError({}, "bad"), R"({"error":"bad","id":null})");
    // Bytes that are not UTF-8 (a control's text could hold them) still give valid JSON.
    std::string line = wire::FormatResponse(Id(2), 0, std::string("ok\xff"));
    EXPECT_EQ(Json::parse(line)["out"], "ok\xEF\xBF\xBD");
    // A request written by FormatRequest reads back as the same request.
    auto back =
        wire::ParseRequest(wire::FormatRequest(Id(3), "SetData", {std::string("k"), false}));
    ASSERT_TRUE(back.request);
    EXPECT_EQ(back.request->params, (std::vector<Value>{std::string("k"), false}));
}

// Pending is true only after an asynchronous call the control accepted (hr 0 and out true) and
// until an event ends it. The trace: InstallGame with async false, with out false, or with hr 1
// stays idle. Lower-case "installgame" with -1 is accepted, so method names match regardless of
// case and -1 counts as true. Download progress, an OnError of 5 and OnGameEnd leave the install
// pending, and OnInstallEnd ends it. For flags, 0, "false" and null are false, while 1, " TRUE "
// and "2" start an operation.
TEST(OperationTrackerTest, PendingFromAcceptedAsyncCallToItsEnd) {
    struct Step {
        bool call;  // a call (method, params, hr, out) or an event (method = name, params = args)
        std::string name;
        std::vector<Value> values;
        std::int32_t hr;
        Value out;
        bool pendingAfter;
    };
    const Value yes = true, no = false;
    std::vector<Step> steps = {
        {true, "InstallGame", {std::string("sample"), false}, 0, yes, false},  // synchronous
        {true, "InstallGame", {std::string("sample"), true}, 0, no, false},    // refused
        {true, "InstallGame", {std::string("sample"), true}, 1, yes, false},   // not ready
        {true, "installgame", {std::string("sample"), std::int32_t{-1}}, 0, yes, true},
        {false, "OnDownloadUpdate", {std::string("sample"), 10, 20}, 0, {}, true},
        {false, "OnError", {std::int32_t{5}}, 0, {}, true},  // a second request refused
        {false, "OnGameEnd", {std::string("sample")}, 0, {}, true},
        {false, "OnInstallEnd", {std::string("sample")}, 0, {}, false},
        {true,
         "LaunchGameParams",
         {std::string("g"), std::string("-x"), std::string(" TRUE ")},
         0,
         yes,
         true},
        {false, "OnError", {std::int32_t{2}}, 0, {}, false},
        // Flags read as the control's Invoke reads them: any non-zero number is true.
        {true, "UninstallGame", {std::string("g"), std::int32_t{0}}, 0, yes, false},
        {true, "UninstallGame", {std::string("g"), std::string("false")}, 0, yes, false},
        {true, "UninstallGame", {std::string("g"), std::monostate{}}, 0, yes, false},
        {true, "UninstallGame", {std::string("g"), std::int32_t{1}}, 0, yes, true},
        {false, "OnUninstallEnd", {std::string("g")}, 0, {}, false},
        {true, "LaunchGame", {std::string("g"), std::string("2")}, 0, yes, true},
        {false, "OnGameEnd", {std::string("g")}, 0, {}, false},
    };
    OperationTracker t;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        if (s.call)
            t.OnCall(s.name, s.values, s.hr, s.out);
        else
            t.OnEvent(s.name, s.values);
        // The step index and name tell which row broke.
        EXPECT_EQ(t.Pending(), s.pendingAfter) << "step " << i << " " << s.name;
    }
    t.OnCall("LaunchGame", {std::string("puzzle"), true}, 0, yes);
    // The description names the kind of operation and its game for the launch just accepted.
    EXPECT_EQ(t.Description(), "launch of puzzle");
}

// Units: below 1024 plain bytes; KiB and MiB with one decimal; GiB with two, e.g. 3 << 29 =
// 1610612736 bytes = 1.50 GiB. Durations are m:ss below an hour and h:mm:ss above, e.g. 3723 s =
// 1:02:03, and a negative duration shows "--:--".
TEST(ProgressTest, FiguresAndBar) {
    EXPECT_EQ(FormatBytes(512), "512 B");
    EXPECT_EQ(FormatBytes(4096), "4.0 KiB");
    EXPECT_EQ(FormatBytes(10u << 20), "10.0 MiB");
    EXPECT_EQ(FormatBytes(3ull << 29), "1.50 GiB");
    EXPECT_EQ(FormatDuration(7), "0:07");
    EXPECT_EQ(FormatDuration(3723), "1:02:03");
    EXPECT_EQ(FormatDuration(-1), "--:--");

    // Fields are bytes done, total and seconds: 5 MiB in 2 s is 2.5 MiB/s, and the remaining 5 MiB
    // at that rate takes 0:02.
    ProgressState s{5u << 20, 10u << 20, 2.0};  // half of 10 MiB in 2 s
    EXPECT_EQ(ProgressPercent(s), 50);
    std::string bar = ProgressBar(s, 80);
    EXPECT_LE(bar.size(), 80u);
    // rfind at position 0 checks that the bar starts with '['.
    EXPECT_EQ(bar.rfind("[", 0), 0u) << bar;
    EXPECT_NE(bar.find(" 50%  5.0 MiB / 10.0 MiB  2.5 MiB/s  0:02 left"), std::string::npos) << bar;
    // A narrow terminal still gets the figures, and an unknown total no bar and no percent.
    EXPECT_EQ(ProgressBar(s, 20).find('['), std::string::npos);
    // A total of 0 means unknown: no bar and no percent, just 100 bytes and the rate over 1 s.
    EXPECT_EQ(ProgressBar({100, 0, 1.0}, 80), "100 B  100 B/s");
    EXPECT_EQ(ProgressLine("sample", s), "sample: 50% (5.0 MiB of 10.0 MiB, 2.5 MiB/s)");
    // More bytes than announced never shows more than 100%.
    EXPECT_EQ(ProgressPercent({300, 200, 1.0}), 100);
}

TEST(LineReaderTest, SplitsLinesDropsCrAndSkipsOverlongOnes) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // A line limit of 8 bytes makes the 21-character third line too long.
    io::LineReader reader(fds[0], 8);
    std::string input = "one\r\ntwo\nthis line is too long\nthree\nlast";
    // The 45 bytes fit in a pipe's buffer, so the write finishes before anything reads.
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Closing the write end lets the reader see end of input, which ends the loop below and
    // delivers the unterminated "last".
    close(fds[1]);
    std::vector<io::LineReader::Line> lines;
    while (!reader.AtEnd()) reader.ReadAvailable(lines);
    close(fds[0]);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "one");
    EXPECT_EQ(lines[1].text, "two");
    // An overlong line still takes one entry, marked tooLong, so the lines after it keep their
    // places.
    EXPECT_TRUE(lines[2].tooLong);
    EXPECT_EQ(lines[3].text, "three");
    EXPECT_EQ(lines[4].text, "last");
    EXPECT_FALSE(lines[4].tooLong);
}

}  // namespace
}  // namespace tgm::host
